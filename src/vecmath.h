// exp() and log() over arrays of independent arguments (no R headers).
//
// Two builds, chosen when the package is configured:
//
// - Vector build (PELLANDRO_VECMATH defined; configure defines it on x86-64
//   where the compiler takes function-level target attributes). exp_n
//   evaluates its arguments in lanes: four (AVX2) where the processor has
//   AVX2, two (SSE2, every x86-64 processor) otherwise, chosen once, at the
//   first call, and log_n likewise. Only the four-lane functions are
//   compiled for AVX2, through function attributes; the library itself is
//   built for the baseline processor.
//
// - Scalar build (PELLANDRO_VECMATH undefined: configured with
//   --disable-vector-math, Windows (src/Makevars.win), processors other than
//   x86-64, compilers without function-level target attributes).
//   Every element is std::exp or std::log of the C runtime, as the scalar code
//   has always computed it, inline.
//
// The vector exp. For arguments in [-707, 709] each lane computes
//
//   k  = nearest integer to x/ln2 (x*(1/ln2) + 1.5*2^52 - 1.5*2^52),
//   hi = x - k*ln2_hi   (exact: ln2_hi has 32 significant bits, |k| <= 1023),
//   lo = k*ln2_lo,  r = hi - lo  (|r| <= ln2/2 up to the rounding of k),
//   c  = r - r^2*(P1 + r^2*(P2 + r^2*(P3 + r^2*(P4 + r^2*P5)))),
//   exp(r) = 1 - ((lo - (r*c)/(2 - c)) - hi),
//   exp(x) = 2^k * exp(r)  (exact: a normal result times a power of two),
//
// with every operation rounded on its own (no fused multiply-adds, so the two-
// and four-lane forms give the same bits). This is the classic reduction with
// the Remez rational form of exp(r) on |r| <= 0.5*ln2 (P1..P5 of the
// freely distributed fdlibm exp, whose published error analysis bounds the
// error of exactly these steps by less than 1 ulp: the approximation error of
// R(r^2) is below 2^-59, the reduction hi - lo carries lo's rounding only,
// and the final steps add one rounding of y plus a correction below 2^-53
// relative). Measured over 4e7 arguments against a long-double expl(): at
// most 0.90 ulp (bench/bench-vecmath.R prints the figure of the machine it
// runs on), against 0.51 ulp for the C runtime's exp(); the two differ on
// about 7% of the arguments, by one unit in the last place. Every
// other argument, that is x < -707 (results near and in the subnormal range,
// and 0), x > 709 (overflow to +Inf), +-Inf and NaN, is passed to the C
// runtime's exp() lane by lane, so exp(-Inf) = 0, exp(+Inf) = +Inf, overflow,
// the subnormal results and NaN payloads are exactly the scalar ones. Each
// element's result depends on that element alone, never on its neighbours
// or on where it falls in a batch: a tail shorter than the lanes is padded,
// not handed to another function, so one argument always gives one result.
//
// The vector log. For normal positive finite arguments each lane computes
//
//   x = 2^k * (1 + f) with sqrt(2)/2 <= 1 + f < sqrt(2) (from the bits),
//   s = f/(2 + f),  z = s^2,  w = z^2,
//   R = z*(Lg1 + w*(Lg3 + w*(Lg5 + w*Lg7))) + w*(Lg2 + w*(Lg4 + w*Lg6)),
//   log(x) = k*ln2_hi - ((h - (s*(h + R) + k*ln2_lo)) - f), h = 0.5*f*f,
//            where 1 + f lies near sqrt(2) (significand bits 0x6147a to
//            0x6b851), k*ln2_hi - ((s*(f - R) - k*ln2_lo) - f) elsewhere,
//            and k*ln2_hi - ((f*f*(0.5 - f/3) - k*ln2_lo) - f) for
//            |f| < 2^-20,
//
// the reduction and the Remez coefficients Lg1..Lg7 of the freely
// distributed fdlibm log, whose error analysis bounds these steps by less
// than 1 ulp (the approximation error of R is below 2^-58.45). Measured over
// 4e7 arguments against logl(): at most 0.92 ulp, against 0.52 ulp for the
// C runtime's log(); the two differ on about 3% of the arguments. Zero,
// negative and subnormal arguments, +Inf and NaN go to the C runtime's log():
// log(0) = -Inf, log(x < 0) = NaN, NaN payloads as the scalar function gives
// them. The two- and four-lane forms give the same bits, as for exp.
//
// The callers use these functions for every exp and log they make, so each
// build is consistent with itself: for example a log-sum-exp formed inline
// over a batch equals the same log-sum-exp formed by a separate function.
#ifndef PELLANDRO_VECMATH_H
#define PELLANDRO_VECMATH_H

#include <cmath>
#include <cstddef>
#include <limits>

namespace pellandro {
namespace vecmath {

#if defined(PELLANDRO_VECMATH)

// y[i] = exp(x[i]) and y[i] = log(x[i]) for i < n; y may be x.
void exp_n(const double* x, double* y, std::ptrdiff_t n);
void log_n(const double* x, double* y, std::ptrdiff_t n);

// The lanes exp_n uses on this processor: 4 or 2.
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

// Log-sum-exps of n_sets independent sets of n_terms values each. Term t of
// set s is
//
//   x(t, s) = m[t*ld + s]                       (u and w null),
//           = m[t*ld + s] + u[t]                (w null),
//           = (m[t*ld + s] + u[t]) + w[t]       (neither null),
//
// each sum rounded as written. ld is at least n_sets rounded up to a
// multiple of kLanePad, and the padding elements of every term of m (s from
// n_sets to the next multiple of kLanePad) are initialised (any value); they
// are read and their results dropped. For each set, out[s] is exactly
//
//   mx = -Inf; for t ascending: if (x(t) > mx) mx = x(t);
//   if (|mx| > largest finite double) out = mx;          // no exp, no log
//   else { sum = 0; for t ascending: sum = sum + exp(x(t) - mx);
//          out = mx + log(sum); }
//
// with exp and log those of exp_n and log_n: the maximum is a strict
// ascending scan from -Inf (a NaN is never taken as the maximum, the first
// of equal values is), an infinite maximum is returned as it is, and every
// term, NaN included, enters the sum in index order. In the vector build the
// sets are the lanes.
constexpr std::ptrdiff_t kLanePad = 4;

#if defined(PELLANDRO_VECMATH)
void log_sum_exp_sets(const double* m, std::ptrdiff_t ld, const double* u,
                      const double* w, std::ptrdiff_t n_terms,
                      std::ptrdiff_t n_sets, double* out);
#else
inline void log_sum_exp_sets(const double* m, std::ptrdiff_t ld,
                             const double* u, const double* w,
                             std::ptrdiff_t n_terms, std::ptrdiff_t n_sets,
                             double* out) {
  const double big = std::numeric_limits<double>::max();
  auto term = [&](std::ptrdiff_t t, std::ptrdiff_t s) {
    if (u == nullptr) return m[t * ld + s];
    if (w == nullptr) return m[t * ld + s] + u[t];
    return (m[t * ld + s] + u[t]) + w[t];
  };
  for (std::ptrdiff_t s = 0; s < n_sets; ++s) {
    double mx = -std::numeric_limits<double>::infinity();
    for (std::ptrdiff_t t = 0; t < n_terms; ++t) {
      const double x = term(t, s);
      if (x > mx) mx = x;
    }
    if (std::fabs(mx) > big) {
      out[s] = mx;
      continue;
    }
    double sum = 0.0;
    for (std::ptrdiff_t t = 0; t < n_terms; ++t) {
      sum = sum + std::exp(term(t, s) - mx);
    }
    out[s] = mx + std::log(sum);
  }
}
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
