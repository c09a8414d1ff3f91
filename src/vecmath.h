// exp() and log() over arrays of independent arguments (no R headers).
//
// Two builds, chosen when the package is configured:
//
// - Vector build (PELLANDRO_LIBMVEC defined; configure defines it where the C
//   library provides the x86-64 vector variants of exp and log and the
//   compiler can call them). The lanes are chosen once, at the first call,
//   from the processor: four lanes (_ZGVdN4v_exp, _ZGVdN4v_log) where it has
//   AVX2, else two (_ZGVbN2v_exp, _ZGVbN2v_log, plain x86-64). Only the
//   functions that make those calls are compiled for AVX2, through function
//   attributes; the library itself is built for the baseline processor.
//   The C library documents both variants to at most 1 ulp from the exact
//   result (its own scalar exp and log are within 1 ulp too, so the two builds
//   may differ by up to 2 ulp on an element), and gives the scalar functions'
//   results for the special arguments: exp(-Inf) = 0, exp(+Inf) = +Inf,
//   overflow to +Inf, underflow to subnormals and 0, log(0) = -Inf,
//   log(x < 0) = NaN, log(+Inf) = +Inf; a NaN argument comes back as a NaN
//   (the special lanes are handed to the scalar function). Each element's
//   result depends on that element alone, never on its neighbours or on where
//   it falls in a batch: a tail shorter than the lanes is padded, not handed
//   to the scalar function, so one argument always gives one result within a
//   process.
//
// - Scalar build (PELLANDRO_LIBMVEC undefined: configured with
//   --disable-vector-math, Windows, macOS, non-x86 processors, or a C library
//   without the vector variants). Every element is std::exp or std::log of
//   the C runtime, as the scalar code has always computed it, inline.
//
// The callers use these functions for every exp and log they make, so each
// build is consistent with itself: for example a log-sum-exp formed inline
// over a batch equals the same log-sum-exp formed by a separate function.
#ifndef PELLANDRO_VECMATH_H
#define PELLANDRO_VECMATH_H

#include <cmath>
#include <cstddef>

namespace pellandro {
namespace vecmath {

#if defined(PELLANDRO_LIBMVEC)

// y[i] = exp(x[i]) and y[i] = log(x[i]) for i < n; y may be x.
void exp_n(const double* x, double* y, std::ptrdiff_t n);
void log_n(const double* x, double* y, std::ptrdiff_t n);

// The lanes the functions above use on this processor: 4 or 2.
int lanes();

#else

inline void exp_n(const double* x, double* y, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}
inline void log_n(const double* x, double* y, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) y[i] = std::log(x[i]);
}
inline int lanes() { return 1; }

#endif

// One element, through the same functions (so that a lone exp or log agrees
// with the same argument in a batch).
inline double exp1(double x) {
  double y;
  exp_n(&x, &y, 1);
  return y;
}
inline double log1(double x) {
  double y;
  log_n(&x, &y, 1);
  return y;
}

}  // namespace vecmath
}  // namespace pellandro

#endif
