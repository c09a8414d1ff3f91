// exp() and log() over arrays of independent arguments (no R headers).
//
// Two builds, chosen when the package is configured:
//
// - Vector build (PELLANDRO_VECMATH defined; configure defines it on x86-64
//   where the compiler takes function-level target attributes). exp_n
//   evaluates its arguments in lanes: four (AVX2) where the processor has
//   AVX2, two (SSE2, every x86-64 processor) otherwise, the width that
//   lanes::width() (src/lanes.h) fixes at its first call, and log_n and the
//   log-sum-exps likewise. Each lane loop is written once over the width;
//   only the four-lane instances are compiled for AVX2, through function
//   attributes, and the library itself is built for the baseline processor.
//   Built with PELLANDRO_TWO_LANES (configure --enable-two-lanes) the lanes
//   are two on any processor, so that both widths can be checked on one
//   machine (make vecmath-check); the two give the same bits.
//
// - Scalar build (PELLANDRO_VECMATH undefined: configured with
//   --disable-vector-math, Windows (src/Makevars.win), processors other than
//   x86-64, compilers without function-level target attributes).
//   Every element is std::exp or std::log of the C runtime, as the scalar code
//   has always computed it, inline.
//
// The vector exp. For arguments in [-707, 709] each lane computes
//
//   k  = nearest integer to x*128/ln2 (x*(128/ln2) + 1.5*2^52 - 1.5*2^52),
//   hi = x - k*(ln2_hi/128)  (exact: ln2_hi has 32 significant bits and
//                             |k| < 2^17, so the product is exact, and the
//                             difference is exact by Sterbenz' lemma),
//   r  = hi - k*(ln2_lo/128)  (|r| <= ln2/256 + 2^-40),
//   p  = r + r^2*(1/2 + r*(1/6 + r*(1/24 + r/120)))   (exp(r) - 1),
//   y  = T_hi + (T_hi*p + T_lo),  T_hi + T_lo = 2^(j/128), j = k mod 128,
//   exp(x) = 2^((k - j)/128) * y  (exact: a normal result times a power of
//                                 two),
//
// with every operation rounded on its own (no fused multiply-adds, so the
// two- and four-lane forms give the same bits). T_hi is 2^(j/128) rounded
// to double and T_lo the remainder rounded to double, from a quadruple-
// precision exp2 (src/vecmath_lanes.h), so T_hi + T_lo is within 2^-106
// relative of 2^(j/128). Error bound, in units in the last place of the
// result: the final addition rounds once (0.5 ulp); everything before it
// enters through T_hi*p + T_lo, whose magnitude is below 0.0028*T_hi, so
// its errors count at that scale: the truncation of the series after r^5
// (below r^6/720 < 5.5e-19 relative, 0.005 ulp), the rounding of r (0.003
// ulp), the roundings inside p (0.003 ulp), of T_hi*p and of the inner sum
// (0.003 ulp together), and T_lo's own error (below 0.001 ulp): at most
// 0.52 ulp in all. Measured over 1.4e7 arguments against a long-double
// expl(): at most 0.51 ulp (bench/bench-vecmath.R prints the figure of the
// machine it runs on), as for the C runtime's exp(); the two differ on about
// 0.1% of the arguments, by one unit in the last place. Every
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

// The lanes exp_n uses on this processor: lanes::width(), 4 or 2.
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
