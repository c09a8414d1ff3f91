// Vector lanes of the change-point estimates (pelt_estimates.h): the SSE2
// two-lane and AVX2 four-lane loops, and fast_log, the logarithm the
// mean-and-variance estimate takes, in its scalar and vector forms. Each lane
// loop makes the same operations, in the same order, as the scalar loop of
// its estimate, so every lane gives the scalar result bit for bit; the
// library is built for plain x86-64 and the AVX2 loop is chosen at run time.
// Without SSE2 the lane loops do nothing and the scalar loops do all.
#ifndef PELLANDRO_REGIMES_PELT_LANES_H
#define PELLANDRO_REGIMES_PELT_LANES_H

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "regimes/pelt_candidates.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Four-lane estimates for the mean-and-variance cost where the processor has
// AVX2, chosen at run time; the library is built for plain x86-64.
#if defined(__SSE2__) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#define PELLANDRO_PELT_AVX2 1
#include <immintrin.h>
#endif

namespace pellandro {
namespace pelt {

// Natural logarithm of a positive normal double, for the estimates only:
// v = m 2^k with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh(z) with
// z = (m - 1) / (m + 1), |z| <= 0.1716, by its series to z^11 (in w = z^2,
// evaluated in Estrin's order for a short dependency chain). The series
// remainder is below 2e-11 and the rounding below 2u |result| + 1e-15, so
// |fast_log(v) - log(v)| <= log_err_abs + log_err_rel |fast_log(v)|.
const double log_err_abs = 5e-11;
const double log_err_rel = 8 * u;
const double ln2 = 0.6931471805599453;
const double sqrt2 = 1.4142135623730951;

inline double fast_log(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  double k = static_cast<double>(static_cast<int>(bits >> 52) - 1023);
  bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
  double m;
  std::memcpy(&m, &bits, sizeof m);
  if (m > sqrt2) {
    m *= 0.5;
    k += 1;
  }
  const double z = (m - 1) / (m + 1);
  const double w = z * z;
  const double w2 = w * w;
  const double p = (1 + w * (1.0 / 3)) + w2 * ((1.0 / 5 + w * (1.0 / 7)) +
                                              w2 * (1.0 / 9 + w * (1.0 / 11)));
  return k * ln2 + 2 * z * p;
}

#if defined(__SSE2__)
inline __m128d fast_log_pd(__m128d v) {
  const __m128i bits = _mm_castpd_si128(v);
  // Biased exponents in the low halves of the lanes, packed into two ints.
  const __m128i expo = _mm_shuffle_epi32(_mm_srli_epi64(bits, 52),
                                         _MM_SHUFFLE(3, 1, 2, 0));
  __m128d k = _mm_sub_pd(_mm_cvtepi32_pd(expo), _mm_set1_pd(1023.0));
  __m128d m = _mm_castsi128_pd(_mm_or_si128(
      _mm_and_si128(bits, _mm_set1_epi64x(0x000fffffffffffffLL)),
      _mm_set1_epi64x(0x3ff0000000000000LL)));
  const __m128d above = _mm_cmpgt_pd(m, _mm_set1_pd(sqrt2));
  m = _mm_or_pd(_mm_and_pd(above, _mm_mul_pd(m, _mm_set1_pd(0.5))),
                _mm_andnot_pd(above, m));
  k = _mm_add_pd(k, _mm_and_pd(above, _mm_set1_pd(1.0)));
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d z = _mm_div_pd(_mm_sub_pd(m, one), _mm_add_pd(m, one));
  const __m128d w = _mm_mul_pd(z, z);
  const __m128d w2 = _mm_mul_pd(w, w);
  const __m128d p01 = _mm_add_pd(one, _mm_mul_pd(w, _mm_set1_pd(1.0 / 3)));
  const __m128d p23 =
      _mm_add_pd(_mm_set1_pd(1.0 / 5), _mm_mul_pd(w, _mm_set1_pd(1.0 / 7)));
  const __m128d p45 =
      _mm_add_pd(_mm_set1_pd(1.0 / 9), _mm_mul_pd(w, _mm_set1_pd(1.0 / 11)));
  const __m128d p = _mm_add_pd(
      p01, _mm_mul_pd(w2, _mm_add_pd(p23, _mm_mul_pd(w2, p45))));
  return _mm_add_pd(_mm_mul_pd(k, _mm_set1_pd(ln2)),
                    _mm_mul_pd(_mm_add_pd(z, z), p));
}
#endif

#if defined(PELLANDRO_PELT_AVX2)
__attribute__((target("avx2"))) inline __m256d fast_log_pd4(__m256d v) {
  const __m256i bits = _mm256_castpd_si256(v);
  // Biased exponents in the low halves of the lanes, packed into four ints.
  const __m256i expo = _mm256_permutevar8x32_epi32(
      _mm256_srli_epi64(bits, 52), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  __m256d k = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(expo)),
                            _mm256_set1_pd(1023.0));
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffffLL)),
      _mm256_set1_epi64x(0x3ff0000000000000LL)));
  const __m256d above = _mm256_cmp_pd(m, _mm256_set1_pd(sqrt2), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), above);
  k = _mm256_add_pd(k, _mm256_and_pd(above, _mm256_set1_pd(1.0)));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d z =
      _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
  const __m256d w = _mm256_mul_pd(z, z);
  const __m256d w2 = _mm256_mul_pd(w, w);
  const __m256d p01 =
      _mm256_add_pd(one, _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 3)));
  const __m256d p23 = _mm256_add_pd(_mm256_set1_pd(1.0 / 5),
                                    _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 7)));
  const __m256d p45 = _mm256_add_pd(_mm256_set1_pd(1.0 / 9),
                                    _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 11)));
  const __m256d p = _mm256_add_pd(
      p01, _mm256_mul_pd(w2, _mm256_add_pd(p23, _mm256_mul_pd(w2, p45))));
  return _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(ln2)),
                       _mm256_mul_pd(_mm256_add_pd(z, z), p));
}

inline bool have_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Two lanes of the mean-cost estimate, from i0 while two candidates remain:
// c = rss * inv_sigma2 + F[s], stored with the bound `bound`. Sets the least
// and largest c, the least mark and whether every c is finite over the
// lanes, and returns the index at which the scalar loop goes on.
inline std::size_t mean_lanes(const EndTerms& t, double inv_sigma2,
                              double bound, int e, std::size_t i0,
                              std::size_t i1, Candidates* cand,
                              double* least_out, double* most_out,
                              int* kill_out, bool* all_finite_out) {
  std::size_t i = i0;
#if defined(__SSE2__)
  const double inf = std::numeric_limits<double>::infinity();
  const CandidateArrays arr(cand);
  const __m128d sum_e = _mm_set1_pd(t.sum_e);
  const __m128d sq_e = _mm_set1_pd(t.sq_e);
  const __m128d inv_s2 = _mm_set1_pd(inv_sigma2);
  const __m128d end = _mm_set1_pd(static_cast<double>(e));
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d big = _mm_set1_pd(DBL_MAX);
  const __m128d abs_mask =
      _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  const __m128d err_v = _mm_set1_pd(bound);
  __m128d least_v = _mm_set1_pd(inf);
  __m128d most_v = _mm_set1_pd(-inf);
  __m128i kill_v = _mm_set1_epi32(no_kill);
  __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
  for (; i + 2 <= i1; i += 2) {
    const __m128i st =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(arr.start + i));
    const __m128i kl =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(arr.kill_at + i));
    const __m128d inv_len =
        _mm_div_pd(one, _mm_sub_pd(end, _mm_cvtepi32_pd(st)));
    const __m128d s = _mm_sub_pd(sum_e, _mm_loadu_pd(arr.sum + i));
    const __m128d q = _mm_sub_pd(sq_e, _mm_loadu_pd(arr.sq + i));
    __m128d rss = _mm_sub_pd(q, _mm_mul_pd(_mm_mul_pd(s, s), inv_len));
    rss = _mm_max_pd(zero, rss);  // (0 > rss) ? 0 : rss; NaN stays
    const __m128d c = _mm_add_pd(_mm_mul_pd(rss, inv_s2),
                                 _mm_loadu_pd(arr.best + i));
    _mm_storeu_pd(arr.cost + i, c);
    _mm_storeu_pd(arr.err + i, err_v);
    least_v = _mm_min_pd(c, least_v);  // (c < least) ? c : least
    most_v = _mm_max_pd(c, most_v);    // (c > most) ? c : most
    const __m128i lower = _mm_cmplt_epi32(kl, kill_v);
    kill_v = _mm_or_si128(_mm_and_si128(lower, kl),
                          _mm_andnot_si128(lower, kill_v));
    ok = _mm_and_pd(ok, _mm_cmple_pd(_mm_and_pd(c, abs_mask), big));
  }
  double lanes[2];
  _mm_storeu_pd(lanes, least_v);
  *least_out = lanes[0] < lanes[1] ? lanes[0] : lanes[1];
  _mm_storeu_pd(lanes, most_v);
  *most_out = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
  int kills[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(kills), kill_v);
  *kill_out = kills[0] < kills[1] ? kills[0] : kills[1];
  *all_finite_out = _mm_movemask_pd(ok) == 3;
#else
  (void)t; (void)inv_sigma2; (void)bound; (void)e; (void)i1; (void)cand;
  (void)least_out; (void)most_out; (void)kill_out; (void)all_finite_out;
#endif
  return i;
}

#if defined(PELLANDRO_PELT_AVX2)
// Four lanes of the mean-and-variance estimate, the same operations as
// MeanVarEstimate::one(), from i0 while four candidates remain; merges the
// block bounds into *st and returns the index at which the next loop goes on.
__attribute__((target("avx2"))) inline std::size_t meanvar_lanes4(
    const EndTerms& t, const MeanVarTerms& k, double var_floor, int e,
    std::size_t i0, std::size_t i1, Candidates& cand, BlockStats* st) {
  const CandidateArrays arr(&cand);
  const double inf = std::numeric_limits<double>::infinity();
  const __m256d sum_e = _mm256_set1_pd(t.sum_e);
  const __m256d sq_e = _mm256_set1_pd(t.sq_e);
  const __m256d end = _mm256_set1_pd(static_cast<double>(e));
  const __m256d one_v = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d big = _mm256_set1_pd(DBL_MAX);
  const __m256d floor_v = _mm256_set1_pd(var_floor);
  const __m256d abs_mask =
      _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d rss_err = _mm256_set1_pd(t.rss_err);
  const __m256d k_vhat = _mm256_set1_pd(k.k_vhat);
  const __m256d k125 = _mm256_set1_pd(1.25);
  const __m256d tiny_v = _mm256_set1_pd(tiny);
  const __m256d k_rss = _mm256_set1_pd(k.k_rss);
  const __m256d k_tiny = _mm256_set1_pd(k.k_tiny);
  const __m256d k_len = _mm256_set1_pd(k.k_len);
  const __m256d k_cost = _mm256_set1_pd(k.k_cost);
  const __m256d k_best = _mm256_set1_pd(k.k_best);
  const __m256d inf_v = _mm256_set1_pd(inf);
  const __m256d ninf_v = _mm256_set1_pd(-inf);
  __m256d lo_v = inf_v;
  __m256d least_up_v = inf_v;
  __m256d up_v = ninf_v;
  __m128i kill_v = _mm_set1_epi32(no_kill);
  std::size_t i = i0;
  for (; i + 4 <= i1; i += 4) {
    const __m256d len = _mm256_sub_pd(
        end, _mm256_cvtepi32_pd(_mm_loadu_si128(
                 reinterpret_cast<const __m128i*>(arr.start + i))));
    const __m256d inv_len = _mm256_div_pd(one_v, len);
    const __m256d s = _mm256_sub_pd(sum_e, _mm256_loadu_pd(arr.sum + i));
    const __m256d q = _mm256_sub_pd(sq_e, _mm256_loadu_pd(arr.sq + i));
    __m256d rss =
        _mm256_sub_pd(q, _mm256_mul_pd(_mm256_mul_pd(s, s), inv_len));
    rss = _mm256_max_pd(zero, rss);  // (0 > rss) ? 0 : rss; NaN stays
    const __m256d v_hat = _mm256_mul_pd(rss, inv_len);
    // (var_floor > v_hat) ? var_floor : v_hat
    const __m256d use_floor = _mm256_cmp_pd(floor_v, v_hat, _CMP_GT_OQ);
    const __m256d v = _mm256_blendv_pd(v_hat, floor_v, use_floor);
    const __m256d ev = _mm256_add_pd(
        _mm256_mul_pd(k125, _mm256_add_pd(_mm256_mul_pd(rss_err, inv_len),
                                          _mm256_mul_pd(k_vhat, v_hat))),
        tiny_v);
    const __m256d usable = _mm256_and_pd(
        _mm256_cmp_pd(ev, _mm256_mul_pd(half, v), _CMP_LE_OQ),
        _mm256_cmp_pd(v, big, _CMP_LE_OQ));
    // Lanes that are not usable get v = 1 so that nothing below traps.
    const __m256d v_safe = _mm256_blendv_pd(one_v, v, usable);
    const __m256d lg = fast_log_pd4(v_safe);
    const __m256d cst = _mm256_mul_pd(len, lg);
    const __m256d f = _mm256_loadu_pd(arr.best + i);
    const __m256d c = _mm256_add_pd(cst, f);
    const __m256d inv_v = _mm256_div_pd(one_v, v_safe);
    const __m256d d = _mm256_add_pd(
        _mm256_mul_pd(
            k125,
            _mm256_add_pd(
                _mm256_add_pd(
                    _mm256_mul_pd(inv_v, _mm256_add_pd(
                                             k_rss,
                                             _mm256_mul_pd(k_tiny, len))),
                    _mm256_mul_pd(k_len, len)),
                _mm256_add_pd(
                    _mm256_mul_pd(k_cost, _mm256_and_pd(cst, abs_mask)),
                    k_best))),
        tiny_v);
    const __m256d ok = _mm256_and_pd(
        usable,
        _mm256_and_pd(
            _mm256_cmp_pd(_mm256_and_pd(c, abs_mask), big, _CMP_LE_OQ),
            _mm256_cmp_pd(d, big, _CMP_LE_OQ)));
    _mm256_storeu_pd(arr.cost + i, _mm256_and_pd(ok, c));
    _mm256_storeu_pd(arr.err + i, _mm256_blendv_pd(inf_v, d, ok));
    // Block bounds; a lane without an estimate counts as -inf / +inf.
    const __m256d c_lo = _mm256_blendv_pd(ninf_v, _mm256_sub_pd(c, d), ok);
    const __m256d c_up = _mm256_blendv_pd(inf_v, _mm256_add_pd(c, d), ok);
    lo_v = _mm256_min_pd(c_lo, lo_v);
    least_up_v = _mm256_min_pd(c_up, least_up_v);
    up_v = _mm256_max_pd(c_up, up_v);
    const __m128i kl =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(arr.kill_at + i));
    kill_v = _mm_min_epi32(kl, kill_v);
  }
  double lanes[4];
  _mm256_storeu_pd(lanes, lo_v);
  for (double x : lanes) st->lo = std::min(st->lo, x);
  _mm256_storeu_pd(lanes, least_up_v);
  for (double x : lanes) st->least_up = std::min(st->least_up, x);
  _mm256_storeu_pd(lanes, up_v);
  for (double x : lanes) st->up = std::max(st->up, x);
  int kills[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(kills), kill_v);
  for (int x : kills) st->kill = std::min(st->kill, x);
  return i;
}
#endif

// Two lanes of the mean-and-variance estimate, the same operations as
// MeanVarEstimate::one(), from i0 while two candidates remain; merges the
// block bounds into *st and returns the index at which the scalar loop goes
// on.
inline std::size_t meanvar_lanes2(const EndTerms& t, const MeanVarTerms& k,
                                  double var_floor, int e, std::size_t i0,
                                  std::size_t i1, Candidates* cand,
                                  BlockStats* st) {
  std::size_t i = i0;
#if defined(__SSE2__)
  const double inf = std::numeric_limits<double>::infinity();
  const CandidateArrays arr(cand);
  const __m128d sum_e = _mm_set1_pd(t.sum_e);
  const __m128d sq_e = _mm_set1_pd(t.sq_e);
  const __m128d end = _mm_set1_pd(static_cast<double>(e));
  const __m128d one_v = _mm_set1_pd(1.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d big = _mm_set1_pd(DBL_MAX);
  const __m128d floor_v = _mm_set1_pd(var_floor);
  const __m128d abs_mask =
      _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  const __m128d rss_err = _mm_set1_pd(t.rss_err);
  const __m128d k_vhat = _mm_set1_pd(k.k_vhat);
  const __m128d k125 = _mm_set1_pd(1.25);
  const __m128d tiny_v = _mm_set1_pd(tiny);
  const __m128d k_rss = _mm_set1_pd(k.k_rss);
  const __m128d k_tiny = _mm_set1_pd(k.k_tiny);
  const __m128d k_len = _mm_set1_pd(k.k_len);
  const __m128d k_cost = _mm_set1_pd(k.k_cost);
  const __m128d k_best = _mm_set1_pd(k.k_best);
  const __m128d inf_v = _mm_set1_pd(inf);
  const __m128d ninf_v = _mm_set1_pd(-inf);
  __m128d lo_v = inf_v;
  __m128d least_up_v = inf_v;
  __m128d up_v = ninf_v;
  __m128i kill_v = _mm_set1_epi32(no_kill);
  for (; i + 2 <= i1; i += 2) {
    const __m128d len = _mm_sub_pd(
        end, _mm_cvtepi32_pd(_mm_loadl_epi64(
                 reinterpret_cast<const __m128i*>(arr.start + i))));
    const __m128d inv_len = _mm_div_pd(one_v, len);
    const __m128d s = _mm_sub_pd(sum_e, _mm_loadu_pd(arr.sum + i));
    const __m128d q = _mm_sub_pd(sq_e, _mm_loadu_pd(arr.sq + i));
    __m128d rss = _mm_sub_pd(q, _mm_mul_pd(_mm_mul_pd(s, s), inv_len));
    rss = _mm_max_pd(zero, rss);  // (0 > rss) ? 0 : rss; NaN stays
    const __m128d v_hat = _mm_mul_pd(rss, inv_len);
    // (var_floor > v_hat) ? var_floor : v_hat
    const __m128d use_floor = _mm_cmpgt_pd(floor_v, v_hat);
    const __m128d v = _mm_or_pd(_mm_and_pd(use_floor, floor_v),
                                _mm_andnot_pd(use_floor, v_hat));
    const __m128d ev = _mm_add_pd(
        _mm_mul_pd(k125, _mm_add_pd(_mm_mul_pd(rss_err, inv_len),
                                    _mm_mul_pd(k_vhat, v_hat))),
        tiny_v);
    const __m128d usable = _mm_and_pd(_mm_cmple_pd(ev, _mm_mul_pd(half, v)),
                                      _mm_cmple_pd(v, big));
    // Lanes that are not usable get v = 1 so that nothing below traps.
    const __m128d v_safe = _mm_or_pd(_mm_and_pd(usable, v),
                                     _mm_andnot_pd(usable, one_v));
    const __m128d lg = fast_log_pd(v_safe);
    const __m128d cst = _mm_mul_pd(len, lg);
    const __m128d f = _mm_loadu_pd(arr.best + i);
    const __m128d c = _mm_add_pd(cst, f);
    const __m128d inv_v = _mm_div_pd(one_v, v_safe);
    const __m128d d = _mm_add_pd(
        _mm_mul_pd(
            k125,
            _mm_add_pd(
                _mm_add_pd(
                    _mm_mul_pd(inv_v,
                               _mm_add_pd(k_rss, _mm_mul_pd(k_tiny, len))),
                    _mm_mul_pd(k_len, len)),
                _mm_add_pd(_mm_mul_pd(k_cost, _mm_and_pd(cst, abs_mask)),
                           k_best))),
        tiny_v);
    const __m128d ok = _mm_and_pd(
        usable, _mm_and_pd(_mm_cmple_pd(_mm_and_pd(c, abs_mask), big),
                           _mm_cmple_pd(d, big)));
    _mm_storeu_pd(arr.cost + i, _mm_and_pd(ok, c));
    _mm_storeu_pd(arr.err + i, _mm_or_pd(_mm_and_pd(ok, d),
                                     _mm_andnot_pd(ok, inf_v)));
    // Block bounds; a lane without an estimate counts as -inf / +inf.
    const __m128d c_lo = _mm_or_pd(_mm_and_pd(ok, _mm_sub_pd(c, d)),
                                   _mm_andnot_pd(ok, ninf_v));
    const __m128d c_up = _mm_or_pd(_mm_and_pd(ok, _mm_add_pd(c, d)),
                                   _mm_andnot_pd(ok, inf_v));
    lo_v = _mm_min_pd(c_lo, lo_v);
    least_up_v = _mm_min_pd(c_up, least_up_v);
    up_v = _mm_max_pd(c_up, up_v);
    const __m128i kl =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(arr.kill_at + i));
    const __m128i lower = _mm_cmplt_epi32(kl, kill_v);
    kill_v = _mm_or_si128(_mm_and_si128(lower, kl),
                          _mm_andnot_si128(lower, kill_v));
  }
  double lanes[2];
  _mm_storeu_pd(lanes, lo_v);
  st->lo = std::min(st->lo, std::min(lanes[0], lanes[1]));
  _mm_storeu_pd(lanes, least_up_v);
  st->least_up = std::min(st->least_up, std::min(lanes[0], lanes[1]));
  _mm_storeu_pd(lanes, up_v);
  st->up = std::max(st->up, std::max(lanes[0], lanes[1]));
  int kills[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(kills), kill_v);
  st->kill = std::min(st->kill, std::min(kills[0], kills[1]));
#else
  (void)t; (void)k; (void)var_floor; (void)e; (void)i1; (void)cand;
  (void)st;
#endif
  return i;
}

// The lanes of the mean-and-variance estimate over candidates i0 .. i1 - 1:
// four at a time where the processor has AVX2, then two; returns the index
// at which the scalar loop goes on.
inline std::size_t meanvar_lanes(const EndTerms& t, const MeanVarTerms& k,
                                 double var_floor, int e, std::size_t i0,
                                 std::size_t i1, Candidates* cand,
                                 BlockStats* st) {
  std::size_t i = i0;
#if defined(PELLANDRO_PELT_AVX2)
  if (i1 - i0 >= 4 && have_avx2()) {
    i = meanvar_lanes4(t, k, var_floor, e, i0, i1, *cand, st);
  }
#endif
  return meanvar_lanes2(t, k, var_floor, e, i, i1, cand, st);
}

}  // namespace pelt
}  // namespace pellandro

#endif
