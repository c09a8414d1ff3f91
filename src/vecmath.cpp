// The vector build of vecmath.h: exp() over two or four lanes, the lanes
// chosen once from the processor. In the scalar build this file is empty (the
// header has the inline loops).
#include "vecmath.h"

#if defined(PELLANDRO_VECMATH)

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// The intrinsics, the exp lanes, and no fused multiply-adds in this file.
#include "vecmath_lanes.h"

namespace pellandro {
namespace vecmath {

namespace {

using simd::exp_lanes2;
using simd::exp_lanes4;
using simd::kHigh;
using simd::kLn2Hi;
using simd::kLn2Lo;
using simd::kLow;
using simd::kRound;

// The logarithm (see vecmath.h): x = 2^k * (1 + f) with sqrt(2)/2 <= 1 + f
// < sqrt(2), s = f/(2 + f), R = the rational remainder in s^2, and one of
// three final forms chosen from the leading bits of the significand:
//   |f| < 2^-20:           k*ln2_hi - ((f*f*(0.5 - f/3) - k*ln2_lo) - f)
//   1 + f near sqrt(2):    k*ln2_hi - ((h - (s*(h + R) + k*ln2_lo)) - f),
//                          h = 0.5*f*f
//   otherwise:             k*ln2_hi - ((s*(f - R) - k*ln2_lo) - f)
// For normal positive finite x; every other argument goes to the C runtime.
constexpr double kLg1 = 6.666666666666735130e-01;
constexpr double kLg2 = 3.999999999940941908e-01;
constexpr double kLg3 = 2.857142874366239149e-01;
constexpr double kLg4 = 2.222219843214978396e-01;
constexpr double kLg5 = 1.818357216161805012e-01;
constexpr double kLg6 = 1.531383769920937332e-01;
constexpr double kLg7 = 1.479819860511658591e-01;
constexpr double kThird = 0.33333333333333333;

// Two lanes, SSE2 (every x86-64 processor).
inline __m128d log_lanes2(__m128d x) {
  const __m128i bits = _mm_castpd_si128(x);
  const __m128i hx = _mm_srli_epi64(bits, 32);  // high words, 0..2^31
  const __m128i mant = _mm_and_si128(hx, _mm_set1_epi64x(0x000fffff));
  const __m128i half = _mm_and_si128(_mm_add_epi64(mant, _mm_set1_epi64x(0x95f64)),
                                     _mm_set1_epi64x(0x100000));
  // k = exponent - 1023 + (half ? 1 : 0), as a double via 1.5*2^52.
  const __m128i k = _mm_add_epi64(
      _mm_sub_epi64(_mm_srli_epi64(hx, 20), _mm_set1_epi64x(1023)),
      _mm_srli_epi64(half, 20));
  const __m128d dk = _mm_sub_pd(
      _mm_castsi128_pd(_mm_add_epi64(k, _mm_castpd_si128(_mm_set1_pd(kRound)))),
      _mm_set1_pd(kRound));
  const __m128i high =
      _mm_or_si128(mant, _mm_xor_si128(half, _mm_set1_epi64x(0x3ff00000)));
  const __m128d xr = _mm_castsi128_pd(_mm_or_si128(
      _mm_slli_epi64(high, 32),
      _mm_and_si128(bits, _mm_set1_epi64x(0xffffffffLL))));
  const __m128d f = _mm_sub_pd(xr, _mm_set1_pd(1.0));
  const __m128d s = _mm_div_pd(f, _mm_add_pd(_mm_set1_pd(2.0), f));
  const __m128d z = _mm_mul_pd(s, s);
  const __m128d w = _mm_mul_pd(z, z);
  const __m128d t1 = _mm_mul_pd(
      w, _mm_add_pd(_mm_set1_pd(kLg2),
                    _mm_mul_pd(w, _mm_add_pd(_mm_set1_pd(kLg4),
                                             _mm_mul_pd(w, _mm_set1_pd(kLg6))))));
  const __m128d t2 = _mm_mul_pd(
      z, _mm_add_pd(
             _mm_set1_pd(kLg1),
             _mm_mul_pd(w, _mm_add_pd(
                               _mm_set1_pd(kLg3),
                               _mm_mul_pd(w, _mm_add_pd(_mm_set1_pd(kLg5),
                                                        _mm_mul_pd(w, _mm_set1_pd(kLg7))))))));
  const __m128d R = _mm_add_pd(t2, t1);
  const __m128d khi = _mm_mul_pd(dk, _mm_set1_pd(kLn2Hi));
  const __m128d klo = _mm_mul_pd(dk, _mm_set1_pd(kLn2Lo));
  const __m128d ff = _mm_mul_pd(f, f);
  // |f| < 2^-20.
  const __m128d rs = _mm_mul_pd(
      ff, _mm_sub_pd(_mm_set1_pd(0.5), _mm_mul_pd(_mm_set1_pd(kThird), f)));
  const __m128d res_small =
      _mm_sub_pd(khi, _mm_sub_pd(_mm_sub_pd(rs, klo), f));
  // Near sqrt(2).
  const __m128d h = _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(0.5), f), f);
  const __m128d res_near = _mm_sub_pd(
      khi, _mm_sub_pd(_mm_sub_pd(h, _mm_add_pd(_mm_mul_pd(s, _mm_add_pd(h, R)), klo)),
                      f));
  const __m128d res_other = _mm_sub_pd(
      khi, _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(s, _mm_sub_pd(f, R)), klo), f));
  // Lane masks from the significand's leading bits (32-bit compares on the
  // low halves, copied to the high halves).
  const __m128i small32 = _mm_cmplt_epi32(
      _mm_and_si128(_mm_add_epi64(mant, _mm_set1_epi64x(2)),
                    _mm_set1_epi64x(0x000fffff)),
      _mm_set1_epi64x(3));
  const __m128i near32 = _mm_andnot_si128(
      _mm_or_si128(_mm_cmplt_epi32(mant, _mm_set1_epi64x(0x6147a)),
                   _mm_cmpgt_epi32(mant, _mm_set1_epi64x(0x6b851))),
      _mm_set1_epi64x(0xffffffffLL));
  const __m128d small =
      _mm_castsi128_pd(_mm_shuffle_epi32(small32, _MM_SHUFFLE(2, 2, 0, 0)));
  const __m128d near =
      _mm_castsi128_pd(_mm_shuffle_epi32(near32, _MM_SHUFFLE(2, 2, 0, 0)));
  const __m128d big_f = _mm_or_pd(_mm_and_pd(near, res_near),
                                  _mm_andnot_pd(near, res_other));
  return _mm_or_pd(_mm_and_pd(small, res_small), _mm_andnot_pd(small, big_f));
}

__attribute__((target("avx2"))) inline __m256d log_lanes4(__m256d x) {
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256i hx = _mm256_srli_epi64(bits, 32);
  const __m256i mant = _mm256_and_si256(hx, _mm256_set1_epi64x(0x000fffff));
  const __m256i half = _mm256_and_si256(
      _mm256_add_epi64(mant, _mm256_set1_epi64x(0x95f64)),
      _mm256_set1_epi64x(0x100000));
  const __m256i k = _mm256_add_epi64(
      _mm256_sub_epi64(_mm256_srli_epi64(hx, 20), _mm256_set1_epi64x(1023)),
      _mm256_srli_epi64(half, 20));
  const __m256d dk = _mm256_sub_pd(
      _mm256_castsi256_pd(
          _mm256_add_epi64(k, _mm256_castpd_si256(_mm256_set1_pd(kRound)))),
      _mm256_set1_pd(kRound));
  const __m256i high = _mm256_or_si256(
      mant, _mm256_xor_si256(half, _mm256_set1_epi64x(0x3ff00000)));
  const __m256d xr = _mm256_castsi256_pd(_mm256_or_si256(
      _mm256_slli_epi64(high, 32),
      _mm256_and_si256(bits, _mm256_set1_epi64x(0xffffffffLL))));
  const __m256d f = _mm256_sub_pd(xr, _mm256_set1_pd(1.0));
  const __m256d s = _mm256_div_pd(f, _mm256_add_pd(_mm256_set1_pd(2.0), f));
  const __m256d z = _mm256_mul_pd(s, s);
  const __m256d w = _mm256_mul_pd(z, z);
  const __m256d t1 = _mm256_mul_pd(
      w, _mm256_add_pd(
             _mm256_set1_pd(kLg2),
             _mm256_mul_pd(w, _mm256_add_pd(_mm256_set1_pd(kLg4),
                                            _mm256_mul_pd(w, _mm256_set1_pd(kLg6))))));
  const __m256d t2 = _mm256_mul_pd(
      z, _mm256_add_pd(
             _mm256_set1_pd(kLg1),
             _mm256_mul_pd(
                 w, _mm256_add_pd(
                        _mm256_set1_pd(kLg3),
                        _mm256_mul_pd(w, _mm256_add_pd(_mm256_set1_pd(kLg5),
                                                       _mm256_mul_pd(w, _mm256_set1_pd(kLg7))))))));
  const __m256d R = _mm256_add_pd(t2, t1);
  const __m256d khi = _mm256_mul_pd(dk, _mm256_set1_pd(kLn2Hi));
  const __m256d klo = _mm256_mul_pd(dk, _mm256_set1_pd(kLn2Lo));
  const __m256d ff = _mm256_mul_pd(f, f);
  const __m256d rs = _mm256_mul_pd(
      ff, _mm256_sub_pd(_mm256_set1_pd(0.5),
                        _mm256_mul_pd(_mm256_set1_pd(kThird), f)));
  const __m256d res_small =
      _mm256_sub_pd(khi, _mm256_sub_pd(_mm256_sub_pd(rs, klo), f));
  const __m256d h = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(0.5), f), f);
  const __m256d res_near = _mm256_sub_pd(
      khi,
      _mm256_sub_pd(
          _mm256_sub_pd(h, _mm256_add_pd(_mm256_mul_pd(s, _mm256_add_pd(h, R)), klo)),
          f));
  const __m256d res_other = _mm256_sub_pd(
      khi,
      _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(s, _mm256_sub_pd(f, R)), klo), f));
  const __m256d small = _mm256_castsi256_pd(_mm256_cmpgt_epi64(
      _mm256_set1_epi64x(3),
      _mm256_and_si256(_mm256_add_epi64(mant, _mm256_set1_epi64x(2)),
                       _mm256_set1_epi64x(0x000fffff))));
  const __m256d near = _mm256_castsi256_pd(_mm256_andnot_si256(
      _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(0x6147a), mant),
                      _mm256_cmpgt_epi64(mant, _mm256_set1_epi64x(0x6b851))),
      _mm256_set1_epi64x(-1)));
  return _mm256_blendv_pd(_mm256_blendv_pd(res_other, res_near, near),
                          res_small, small);
}

// The lanes whose argument lies outside [kLow, kHigh] (or is NaN) are taken
// from the C runtime instead.
inline void fix_special(const double* x, double* y, int lanes, int in_range) {
  for (int l = 0; l < lanes; ++l) {
    if (!(in_range >> l & 1)) y[l] = std::exp(x[l]);
  }
}

inline void fix_special_log(const double* x, double* y, int lanes,
                            int in_range) {
  for (int l = 0; l < lanes; ++l) {
    if (!(in_range >> l & 1)) y[l] = std::log(x[l]);
  }
}

// log over lanes for normal positive finite arguments, the others through
// the C runtime.
inline __m128d log_checked2(__m128d v) {
  const int ok = _mm_movemask_pd(
      _mm_and_pd(_mm_cmpge_pd(v, _mm_set1_pd(std::numeric_limits<double>::min())),
                 _mm_cmplt_pd(v, _mm_set1_pd(std::numeric_limits<double>::infinity()))));
  const __m128d r = log_lanes2(v);
  if (ok == 3) return r;
  double in[2], out[2];
  _mm_storeu_pd(in, v);
  _mm_storeu_pd(out, r);
  fix_special_log(in, out, 2, ok);
  return _mm_loadu_pd(out);
}

__attribute__((target("avx2"))) inline __m256d log_checked4(__m256d v) {
  const int ok = _mm256_movemask_pd(_mm256_and_pd(
      _mm256_cmp_pd(v, _mm256_set1_pd(std::numeric_limits<double>::min()),
                    _CMP_GE_OQ),
      _mm256_cmp_pd(v, _mm256_set1_pd(std::numeric_limits<double>::infinity()),
                    _CMP_LT_OQ)));
  const __m256d r = log_lanes4(v);
  if (ok == 15) return r;
  double in[4], out[4];
  _mm256_storeu_pd(in, v);
  _mm256_storeu_pd(out, r);
  fix_special_log(in, out, 4, ok);
  return _mm256_loadu_pd(out);
}

void log2lanes(const double* x, double* y, std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
  for (; i + 2 <= n; i += 2) {
    _mm_storeu_pd(y + i, log_checked2(_mm_loadu_pd(x + i)));
  }
  if (i < n) {
    double buf[2] = {x[i], 1.0};
    _mm_storeu_pd(buf, log_checked2(_mm_loadu_pd(buf)));
    y[i] = buf[0];
  }
}

__attribute__((target("avx2"))) void log4lanes(const double* x, double* y,
                                               std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(y + i, log_checked4(_mm256_loadu_pd(x + i)));
  }
  if (i < n) {
    double buf[4] = {1.0, 1.0, 1.0, 1.0};
    std::memcpy(buf, x + i, sizeof(double) * static_cast<std::size_t>(n - i));
    _mm256_storeu_pd(buf, log_checked4(_mm256_loadu_pd(buf)));
    std::memcpy(y + i, buf, sizeof(double) * static_cast<std::size_t>(n - i));
  }
}

// A tail shorter than the lanes is padded with 0 and goes through the same
// lanes. y may be x: the arguments of a group are held until its results
// are stored.

void exp2lanes(const double* x, double* y, std::ptrdiff_t n) {
  const __m128d low = _mm_set1_pd(kLow);
  const __m128d high = _mm_set1_pd(kHigh);
  std::ptrdiff_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    const int ok = _mm_movemask_pd(
        _mm_and_pd(_mm_cmpge_pd(v, low), _mm_cmple_pd(v, high)));
    if (ok == 3) {
      _mm_storeu_pd(y + i, exp_lanes2(v));
    } else {
      double in[2], out[2];
      _mm_storeu_pd(in, v);
      _mm_storeu_pd(out, exp_lanes2(v));
      fix_special(in, out, 2, ok);
      y[i] = out[0];
      y[i + 1] = out[1];
    }
  }
  if (i < n) {
    double buf[2] = {x[i], 0.0};
    const __m128d v = _mm_loadu_pd(buf);
    const int ok = _mm_movemask_pd(
        _mm_and_pd(_mm_cmpge_pd(v, low), _mm_cmple_pd(v, high)));
    double out[2];
    _mm_storeu_pd(out, exp_lanes2(v));
    if (ok != 3) fix_special(buf, out, 2, ok);
    y[i] = out[0];
  }
}

__attribute__((target("avx2"))) void exp4lanes(const double* x, double* y,
                                               std::ptrdiff_t n) {
  const __m256d low = _mm256_set1_pd(kLow);
  const __m256d high = _mm256_set1_pd(kHigh);
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    const int ok = _mm256_movemask_pd(_mm256_and_pd(
        _mm256_cmp_pd(v, low, _CMP_GE_OQ), _mm256_cmp_pd(v, high, _CMP_LE_OQ)));
    if (ok == 15) {
      _mm256_storeu_pd(y + i, exp_lanes4(v));
    } else {
      double in[4], out[4];
      _mm256_storeu_pd(in, v);
      _mm256_storeu_pd(out, exp_lanes4(v));
      fix_special(in, out, 4, ok);
      std::memcpy(y + i, out, sizeof out);
    }
  }
  if (i < n) {
    double buf[4] = {0.0, 0.0, 0.0, 0.0};
    std::memcpy(buf, x + i, sizeof(double) * static_cast<std::size_t>(n - i));
    const __m256d v = _mm256_loadu_pd(buf);
    const int ok = _mm256_movemask_pd(_mm256_and_pd(
        _mm256_cmp_pd(v, low, _CMP_GE_OQ), _mm256_cmp_pd(v, high, _CMP_LE_OQ)));
    double out[4];
    _mm256_storeu_pd(out, exp_lanes4(v));
    if (ok != 15) fix_special(buf, out, 4, ok);
    std::memcpy(y + i, out, sizeof(double) * static_cast<std::size_t>(n - i));
  }
}

// log_sum_exp_sets over lanes: each term formed in the lanes as written,
// the maximum by a compare and blend per term (a lane takes x only where
// x > max, as the scalar scan does), the terms formed again and
// sum = sum + exp(x - max) per term in ascending order, then one scalar log()
// per set. A set whose maximum is infinite subtracts x from itself instead
// (nothing to hand on but NaN) and returns its maximum.
template <bool U, bool W>
void lse2lanes(const double* m, std::ptrdiff_t ld, const double* u,
               const double* w, std::ptrdiff_t n_terms, std::ptrdiff_t n_sets,
               double* out) {
  const __m128d low = _mm_set1_pd(kLow);
  const __m128d high = _mm_set1_pd(kHigh);
  const __m128d big = _mm_set1_pd(std::numeric_limits<double>::max());
  const __m128d abs_mask =
      _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  auto term = [&](std::ptrdiff_t t, std::ptrdiff_t s0) {
    __m128d x = _mm_loadu_pd(m + t * ld + s0);
    if (U) x = _mm_add_pd(x, _mm_set1_pd(u[t]));
    if (W) x = _mm_add_pd(x, _mm_set1_pd(w[t]));
    return x;
  };
  for (std::ptrdiff_t s0 = 0; s0 < n_sets; s0 += 2) {
    __m128d mx = _mm_set1_pd(-std::numeric_limits<double>::infinity());
    for (std::ptrdiff_t t = 0; t < n_terms; ++t) {
      const __m128d x = term(t, s0);
      const __m128d gt = _mm_cmpgt_pd(x, mx);
      mx = _mm_or_pd(_mm_and_pd(gt, x), _mm_andnot_pd(gt, mx));
    }
    const __m128d fin = _mm_cmple_pd(_mm_and_pd(mx, abs_mask), big);
    __m128d sum = _mm_setzero_pd();
    for (std::ptrdiff_t t = 0; t < n_terms; ++t) {
      const __m128d x = term(t, s0);
      const __m128d sub =
          _mm_or_pd(_mm_and_pd(fin, mx), _mm_andnot_pd(fin, x));
      const __m128d d = _mm_sub_pd(x, sub);
      const int ok = _mm_movemask_pd(
          _mm_and_pd(_mm_cmpge_pd(d, low), _mm_cmple_pd(d, high)));
      __m128d e = exp_lanes2(d);
      if (ok != 3) {
        double in[2], ex[2];
        _mm_storeu_pd(in, d);
        _mm_storeu_pd(ex, e);
        fix_special(in, ex, 2, ok);
        e = _mm_loadu_pd(ex);
      }
      sum = _mm_add_pd(sum, e);
    }
    // Sets with an infinite maximum take the log of 1 and keep mx.
    const __m128d arg = _mm_or_pd(_mm_and_pd(fin, sum),
                                  _mm_andnot_pd(fin, _mm_set1_pd(1.0)));
    const __m128d with_log = _mm_add_pd(mx, log_checked2(arg));
    const __m128d res = _mm_or_pd(_mm_and_pd(fin, with_log),
                                  _mm_andnot_pd(fin, mx));
    double rv[2];
    _mm_storeu_pd(rv, res);
    for (int l = 0; l < 2 && s0 + l < n_sets; ++l) out[s0 + l] = rv[l];
  }
}

template <bool U, bool W>
__attribute__((target("avx2"))) void lse4lanes(
    const double* m, std::ptrdiff_t ld, const double* u, const double* w,
    std::ptrdiff_t n_terms, std::ptrdiff_t n_sets, double* out) {
  const __m256d low = _mm256_set1_pd(kLow);
  const __m256d high = _mm256_set1_pd(kHigh);
  const __m256d big = _mm256_set1_pd(std::numeric_limits<double>::max());
  const __m256d abs_mask =
      _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  for (std::ptrdiff_t s0 = 0; s0 < n_sets; s0 += 4) {
    __m256d mx = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    for (std::ptrdiff_t t = 0; t < n_terms; ++t) {
      __m256d x = _mm256_loadu_pd(m + t * ld + s0);
      if (U) x = _mm256_add_pd(x, _mm256_set1_pd(u[t]));
      if (W) x = _mm256_add_pd(x, _mm256_set1_pd(w[t]));
      mx = _mm256_blendv_pd(mx, x, _mm256_cmp_pd(x, mx, _CMP_GT_OQ));
    }
    const __m256d fin =
        _mm256_cmp_pd(_mm256_and_pd(mx, abs_mask), big, _CMP_LE_OQ);
    __m256d sum = _mm256_setzero_pd();
    for (std::ptrdiff_t t = 0; t < n_terms; ++t) {
      __m256d x = _mm256_loadu_pd(m + t * ld + s0);
      if (U) x = _mm256_add_pd(x, _mm256_set1_pd(u[t]));
      if (W) x = _mm256_add_pd(x, _mm256_set1_pd(w[t]));
      const __m256d d = _mm256_sub_pd(x, _mm256_blendv_pd(x, mx, fin));
      const int ok = _mm256_movemask_pd(_mm256_and_pd(
          _mm256_cmp_pd(d, low, _CMP_GE_OQ), _mm256_cmp_pd(d, high, _CMP_LE_OQ)));
      __m256d e = exp_lanes4(d);
      if (ok != 15) {
        double in[4], ex[4];
        _mm256_storeu_pd(in, d);
        _mm256_storeu_pd(ex, e);
        fix_special(in, ex, 4, ok);
        e = _mm256_loadu_pd(ex);
      }
      sum = _mm256_add_pd(sum, e);
    }
    // Sets with an infinite maximum take the log of 1 and keep mx.
    const __m256d arg = _mm256_blendv_pd(_mm256_set1_pd(1.0), sum, fin);
    const __m256d res =
        _mm256_blendv_pd(mx, _mm256_add_pd(mx, log_checked4(arg)), fin);
    double rv[4];
    _mm256_storeu_pd(rv, res);
    for (int l = 0; l < 4 && s0 + l < n_sets; ++l) out[s0 + l] = rv[l];
  }
}

using Batch = void (*)(const double*, double*, std::ptrdiff_t);
using Sets = void (*)(const double*, std::ptrdiff_t, const double*,
                      const double*, std::ptrdiff_t, std::ptrdiff_t, double*);

struct Table {
  Batch exp;
  Batch log;
  Sets lse[3];  // m alone; m + u; (m + u) + w
  int lanes;
};

Table choose() {
  const char* forced = std::getenv("PELLANDRO_LANES");
  const bool two = forced != nullptr && std::strcmp(forced, "2") == 0;
  if (!two && __builtin_cpu_supports("avx2")) {
    return {exp4lanes,
            log4lanes,
            {lse4lanes<false, false>, lse4lanes<true, false>,
             lse4lanes<true, true>},
            4};
  }
  return {exp2lanes,
          log2lanes,
          {lse2lanes<false, false>, lse2lanes<true, false>,
           lse2lanes<true, true>},
          2};
}

// Chosen at the first call (a guarded function-local static) and fixed for
// the life of the process.
const Table& table() {
  static const Table t = choose();
  return t;
}

}  // namespace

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

int lanes() { return table().lanes; }

}  // namespace vecmath
}  // namespace pellandro

#endif
