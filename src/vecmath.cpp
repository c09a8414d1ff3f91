// The vector build of vecmath.h: exp(), log() and the log-sum-exps over two
// or four lanes, the width that of lanes::width() (lanes.h). In the scalar
// build this file is empty (the header has the inline loops).
#include "vecmath.h"

#if defined(PELLANDRO_VECMATH)

#include <cmath>
#include <cstdint>
#include <limits>

// The exp and log lanes, and no fused multiply-adds in this file.
#include "vecmath_lanes.h"

namespace pellandro {
namespace vecmath {

namespace {

using simd::exp_lanes;
using simd::kHigh;
using simd::kLow;
using simd::log_lanes;

// The lanes of *r whose bit in `ok` is clear, from the C runtime's exp()
// (log() where Log) of the same lanes of *v: the arguments outside
// [kLow, kHigh] (or NaN), the logarithms of all but normal positive finite
// arguments. Out of line, and handed copies of the vectors made on this path
// alone: with the arrays inline, GCC kept the arguments and results of every
// group in them, and sent the common path through the stack too (the two-lane
// results out again through general registers).
template <bool Log, class V>
__attribute__((noinline, cold)) void fix_special(const V* v, V* r, int ok) {
  constexpr int W = lanes::kWidthOf<V>;
  double in[W], out[W];
  __builtin_memcpy(in, v, sizeof in);
  __builtin_memcpy(out, r, sizeof out);
  for (int l = 0; l < W; ++l) {
    if (!(ok >> l & 1)) out[l] = Log ? std::log(in[l]) : std::exp(in[l]);
  }
  __builtin_memcpy(r, out, sizeof out);
}

// The lanes r of the arguments v, with those not set in ok from the C
// runtime.
template <bool Log, class V>
inline V checked(V v, V r, int ok) {
  if (__builtin_expect(ok == lanes::kAllOf<V>, 1)) return r;
  V in = v, out = r;
  fix_special<Log>(&in, &out, ok);
  return out;
}

// exp over lanes for arguments in [kLow, kHigh], the others through the C
// runtime.
template <class V>
inline V exp_checked(V v) {
  const int ok = lanes::movemask(lanes::both<V>(v >= kLow, v <= kHigh));
  return checked<false>(v, exp_lanes(v), ok);
}

// log over lanes for normal positive finite arguments, the others through
// the C runtime.
template <class V>
inline V log_checked(V v) {
  const int ok =
      lanes::movemask(lanes::both<V>(v >= std::numeric_limits<double>::min(),
                                     v < std::numeric_limits<double>::infinity()));
  return checked<true>(v, log_lanes(v), ok);
}

// A tail shorter than the lanes is padded (with 0 for exp, 1 for log) and
// goes through the same lanes. y may be x: the arguments of a group are held
// until its results are stored.
template <class V, bool Log>
inline V exp_or_log(V v) {
  return Log ? log_checked(v) : exp_checked(v);
}
template <class V, bool Log>
inline void batch(const double* x, double* y, std::ptrdiff_t n) {
  constexpr std::ptrdiff_t W = lanes::kWidthOf<V>;
  std::ptrdiff_t i = 0;
  for (; i + W <= n; i += W) {
    lanes::store(y + i, exp_or_log<V, Log>(lanes::load<V>(x + i)));
  }
  if (i < n) {
    double buf[W];
    for (std::ptrdiff_t l = 0; l < W; ++l) buf[l] = i + l < n ? x[i + l] : Log;
    lanes::store(buf, exp_or_log<V, Log>(lanes::load<V>(buf)));
    for (std::ptrdiff_t l = 0; i + l < n; ++l) y[i + l] = buf[l];
  }
}

// log_sum_exp_sets over lanes: each term formed in the lanes as written,
// the maximum by a compare and select per term (a lane takes x only where
// x > max, as the scalar scan does), the terms formed again and
// sum = sum + exp(x - max) per term in ascending order, then the log of each
// set's sum in the lanes. A set whose maximum is infinite subtracts x from
// itself instead (nothing to hand on but NaN) and returns its maximum.
template <class V, bool U, bool W>
inline V lse_term(const double* m, std::ptrdiff_t ld, const double* u,
                  const double* w, std::ptrdiff_t t, std::ptrdiff_t s0) {
  V x = lanes::load<V>(m + t * ld + s0);
  if (U) x = x + u[t];
  if (W) x = x + w[t];
  return x;
}
template <class V, bool U, bool W>
inline void lse(const double* m, std::ptrdiff_t ld, const double* u,
                const double* w, std::ptrdiff_t n_terms, std::ptrdiff_t n_sets,
                double* out) {
  constexpr std::ptrdiff_t L = lanes::kWidthOf<V>;
  const double inf = std::numeric_limits<double>::infinity();
  for (std::ptrdiff_t s0 = 0; s0 < n_sets; s0 += L) {
    V mx = lanes::splat<V>(-inf);
    for (std::ptrdiff_t t = 0; t < n_terms; ++t) {
      const V x = lse_term<V, U, W>(m, ld, u, w, t, s0);
      mx = lanes::select<V>(x > mx, x, mx);
    }
    const lanes::MaskOf<V> fin =
        lanes::abs(mx) <= std::numeric_limits<double>::max();
    V sum = lanes::splat<V>(0.0);
    for (std::ptrdiff_t t = 0; t < n_terms; ++t) {
      const V x = lse_term<V, U, W>(m, ld, u, w, t, s0);
      sum = sum + exp_checked(x - lanes::select<V>(fin, mx, x));
    }
    // Sets with an infinite maximum take the log of 1 and keep mx.
    const V arg = lanes::select<V>(fin, sum, lanes::splat<V>(1.0));
    const V res = lanes::select<V>(fin, mx + log_checked(arg), mx);
    for (std::ptrdiff_t l = 0; l < L && s0 + l < n_sets; ++l) out[s0 + l] = res[l];
  }
}

// The four-lane instances (lanes.h: PELLANDRO_V4_BEGIN).
using lanes::V4;
PELLANDRO_V4_BEGIN
template V4 checked<false, V4>(V4, V4, int);
template V4 checked<true, V4>(V4, V4, int);
template V4 exp_checked<V4>(V4);
template V4 log_checked<V4>(V4);
template V4 exp_or_log<V4, false>(V4);
template V4 exp_or_log<V4, true>(V4);
template void batch<V4, false>(const double*, double*, std::ptrdiff_t);
template void batch<V4, true>(const double*, double*, std::ptrdiff_t);
#define PELLANDRO_LSE_V4(U, W)                                              \
  template V4 lse_term<V4, U, W>(const double*, std::ptrdiff_t,             \
                                 const double*, const double*,              \
                                 std::ptrdiff_t, std::ptrdiff_t);           \
  template void lse<V4, U, W>(const double*, std::ptrdiff_t, const double*, \
                              const double*, std::ptrdiff_t, std::ptrdiff_t, \
                              double*);
PELLANDRO_LSE_V4(false, false)
PELLANDRO_LSE_V4(true, false)
PELLANDRO_LSE_V4(true, true)
#undef PELLANDRO_LSE_V4
PELLANDRO_V4_END

// The entry points of both widths (lanes.h), one pair per function.
PELLANDRO_LANES_BASE void exp2lanes(const double* x, double* y,
                                    std::ptrdiff_t n) {
  batch<lanes::V2, false>(x, y, n);
}
PELLANDRO_LANES_AVX2 void exp4lanes(const double* x, double* y,
                                    std::ptrdiff_t n) {
  batch<lanes::V4, false>(x, y, n);
}
PELLANDRO_LANES_BASE void log2lanes(const double* x, double* y,
                                    std::ptrdiff_t n) {
  batch<lanes::V2, true>(x, y, n);
}
PELLANDRO_LANES_AVX2 void log4lanes(const double* x, double* y,
                                    std::ptrdiff_t n) {
  batch<lanes::V4, true>(x, y, n);
}
template <bool U, bool W>
PELLANDRO_LANES_BASE void lse2lanes(const double* m, std::ptrdiff_t ld,
                                    const double* u, const double* w,
                                    std::ptrdiff_t n_terms,
                                    std::ptrdiff_t n_sets, double* out) {
  lse<lanes::V2, U, W>(m, ld, u, w, n_terms, n_sets, out);
}
template <bool U, bool W>
PELLANDRO_LANES_AVX2 void lse4lanes(const double* m, std::ptrdiff_t ld,
                                    const double* u, const double* w,
                                    std::ptrdiff_t n_terms,
                                    std::ptrdiff_t n_sets, double* out) {
  lse<lanes::V4, U, W>(m, ld, u, w, n_terms, n_sets, out);
}

using Batch = void (*)(const double*, double*, std::ptrdiff_t);
using Sets = void (*)(const double*, std::ptrdiff_t, const double*,
                      const double*, std::ptrdiff_t, std::ptrdiff_t, double*);

struct Table {
  Batch exp;
  Batch log;
  Sets lse[3];  // m alone; m + u; (m + u) + w
};

// The functions of the width lanes::width() takes.
Table choose() {
  if (lanes::width() == 4) {
    return {exp4lanes,
            log4lanes,
            {lse4lanes<false, false>, lse4lanes<true, false>,
             lse4lanes<true, true>}};
  }
  return {exp2lanes,
          log2lanes,
          {lse2lanes<false, false>, lse2lanes<true, false>,
           lse2lanes<true, true>}};
}

// Chosen at the first call (a guarded function-local static) and fixed for
// the life of the process.
const Table& table() {
  static const Table t = choose();
  return t;
}

}  // namespace

namespace simd {
PELLANDRO_V4_BEGIN
PELLANDRO_VECMATH_V4_INSTANCES(template)
PELLANDRO_V4_END
}  // namespace simd

void exp_n(const double* x, double* y, std::ptrdiff_t n) {
  table().exp(x, y, n);
}

void log_sum_exp_sets(const double* m, std::ptrdiff_t ld, const double* u,
                      const double* w, std::ptrdiff_t n_terms,
                      std::ptrdiff_t n_sets, double* out) {
  const int form = u == nullptr ? 0 : w == nullptr ? 1 : 2;
  table().lse[form](m, ld, u, w, n_terms, n_sets, out);
}

void log_n(const double* x, double* y, std::ptrdiff_t n) {
  table().log(x, y, n);
}

int lanes() { return pellandro::lanes::width(); }

}  // namespace vecmath
}  // namespace pellandro

#endif
