// Vector lanes of the change-point estimates (pelt_estimates.h): the lane
// loops of both estimates, and fast_log, the logarithm the mean-and-variance
// estimate takes, in its scalar and lane forms. Each lane loop is written
// once over the width (lanes.h) and makes the same operations, in the same
// order, as the scalar loop of its estimate, so every lane gives the scalar
// result bit for bit on either width. The loops run four lanes at a time
// where lanes::width() is 4, then two, and the scalar loops take the rest.
// They run in both builds of the package (vector and scalar maths): they
// only estimate, every decision they leave open is settled exactly, so the
// search gives the same change points with or without them, and only its
// speed depends on the lanes. Without lanes (not x86-64) the lane loops do
// nothing and the scalar loops do all.
#ifndef PELLANDRO_REGIMES_PELT_LANES_H
#define PELLANDRO_REGIMES_PELT_LANES_H

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "regimes/pelt_candidates.h"

#include "lanes.h"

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

#if defined(PELLANDRO_HAVE_LANES)
namespace detail {

using lanes::MaskOf;

// fast_log() over lanes, the same operations: the exponent as a double by
// the bits of 1.5*2^52 (exact, as the scalar conversion of the int).
template <class V>
inline V fast_log_lanes(V v) {
  typedef lanes::BitsOf<V> B;
  const B b = lanes::bits(v);
  V k = lanes::to_double<V>(b >> 52) - 1023.0;
  V m = lanes::as_double<V>((b & 0x000fffffffffffffULL) |
                            0x3ff0000000000000ULL);
  const MaskOf<V> above = m > sqrt2;
  m = lanes::select<V>(above, m * 0.5, m);
  k = k + lanes::keep<V>(above, lanes::splat<V>(1.0));
  const V z = (m - 1.0) / (m + 1.0);
  const V w = z * z;
  const V w2 = w * w;
  const V p = (1.0 + w * (1.0 / 3)) +
              w2 * ((1.0 / 5 + w * (1.0 / 7)) + w2 * (1.0 / 9 + w * (1.0 / 11)));
  return k * ln2 + (z + z) * p;
}

// The mean-cost estimate over lanes from i0 while a whole vector of
// candidates remains: c = rss * inv_sigma2 + F[s], stored with the bound
// `bound`. Merges the least and largest c, the least mark and whether every
// c is finite into the outputs and returns the index at which the next loop
// goes on.
template <class V>
inline std::size_t mean_block(const EndTerms& t, double inv_sigma2,
                              double bound, int e, std::size_t i0,
                              std::size_t i1, Candidates* cand,
                              double* least_out, double* most_out,
                              int* kill_out, bool* all_finite_out) {
  constexpr std::size_t W = lanes::kWidthOf<V>;
  const double inf = std::numeric_limits<double>::infinity();
  const CandidateArrays arr(cand);
  const V end = lanes::splat<V>(static_cast<double>(e));
  const V zero = lanes::splat<V>(0.0);
  V least_v = lanes::splat<V>(inf);
  V most_v = lanes::splat<V>(-inf);
  V kill_v = lanes::splat<V>(static_cast<double>(no_kill));
  MaskOf<V> ok = MaskOf<V>{} - 1;
  std::size_t i = i0;
  for (; i + W <= i1; i += W) {
    const V inv_len = 1.0 / (end - lanes::load_ints<V>(arr.start + i));
    const V s = t.sum_e - lanes::load<V>(arr.sum + i);
    const V q = t.sq_e - lanes::load<V>(arr.sq + i);
    V rss = q - (s * s) * inv_len;
    rss = lanes::select<V>(zero > rss, zero, rss);  // NaN stays
    const V c = rss * inv_sigma2 + lanes::load<V>(arr.best + i);
    lanes::store(arr.cost + i, c);
    lanes::store(arr.err + i, lanes::splat<V>(bound));
    least_v = lanes::min_of(c, least_v);
    most_v = lanes::max_of(c, most_v);
    // The marks are ints, exact as doubles.
    kill_v = lanes::min_of(lanes::load_ints<V>(arr.kill_at + i),
                           kill_v);
    ok = lanes::both<V>(ok, lanes::abs(c) <= DBL_MAX);
  }
  for (std::size_t l = 0; l < W; ++l) {
    if (least_v[l] < *least_out) *least_out = least_v[l];
    if (most_v[l] > *most_out) *most_out = most_v[l];
    if (kill_v[l] < *kill_out) *kill_out = static_cast<int>(kill_v[l]);
  }
  if (lanes::movemask(ok) != lanes::kAllOf<V>) *all_finite_out = false;
  return i;
}

// The mean-and-variance estimate over lanes, the same operations as
// MeanVarEstimate::one(), from i0 while a whole vector of candidates
// remains; merges the block bounds into *st and returns the index at which
// the next loop goes on.
template <class V>
inline std::size_t meanvar_block(const EndTerms& t, const MeanVarTerms& k,
                                 double var_floor, int e, std::size_t i0,
                                 std::size_t i1, Candidates* cand,
                                 BlockStats* st) {
  constexpr std::size_t W = lanes::kWidthOf<V>;
  const CandidateArrays arr(cand);
  const double inf = std::numeric_limits<double>::infinity();
  const V end = lanes::splat<V>(static_cast<double>(e));
  const V one_v = lanes::splat<V>(1.0);
  const V zero = lanes::splat<V>(0.0);
  const V floor_v = lanes::splat<V>(var_floor);
  const V inf_v = lanes::splat<V>(inf);
  const V ninf_v = lanes::splat<V>(-inf);
  V lo_v = inf_v;
  V least_up_v = inf_v;
  V up_v = ninf_v;
  V kill_v = lanes::splat<V>(static_cast<double>(no_kill));
  std::size_t i = i0;
  for (; i + W <= i1; i += W) {
    const V len = end - lanes::load_ints<V>(arr.start + i);
    const V inv_len = 1.0 / len;
    const V s = t.sum_e - lanes::load<V>(arr.sum + i);
    const V q = t.sq_e - lanes::load<V>(arr.sq + i);
    V rss = q - (s * s) * inv_len;
    rss = lanes::select<V>(zero > rss, zero, rss);  // NaN stays
    const V v_hat = rss * inv_len;
    // (var_floor > v_hat) ? var_floor : v_hat
    const V v = lanes::select<V>(floor_v > v_hat, floor_v, v_hat);
    const V ev = 1.25 * (t.rss_err * inv_len + k.k_vhat * v_hat) + tiny;
    const MaskOf<V> usable = lanes::both<V>(ev <= 0.5 * v, v <= DBL_MAX);
    // Lanes that are not usable get v = 1 so that nothing below traps.
    const V v_safe = lanes::select<V>(usable, v, one_v);
    const V lg = fast_log_lanes(v_safe);
    const V cst = len * lg;
    const V c = cst + lanes::load<V>(arr.best + i);
    const V inv_v = 1.0 / v_safe;
    const V d = 1.25 * ((inv_v * (k.k_rss + k.k_tiny * len) + k.k_len * len) +
                        (k.k_cost * lanes::abs(cst) + k.k_best)) +
                tiny;
    const MaskOf<V> ok = lanes::both<V>(
        lanes::both<V>(usable, lanes::abs(c) <= DBL_MAX), d <= DBL_MAX);
    lanes::store(arr.cost + i, lanes::keep<V>(ok, c));
    lanes::store(arr.err + i, lanes::select<V>(ok, d, inf_v));
    // Block bounds; a lane without an estimate counts as -inf / +inf.
    lo_v = lanes::min_of(lanes::select<V>(ok, c - d, ninf_v), lo_v);
    least_up_v = lanes::min_of(lanes::select<V>(ok, c + d, inf_v), least_up_v);
    up_v = lanes::max_of(lanes::select<V>(ok, c + d, inf_v), up_v);
    kill_v = lanes::min_of(lanes::load_ints<V>(arr.kill_at + i),
                           kill_v);
  }
  for (std::size_t l = 0; l < W; ++l) {
    st->lo = std::min(st->lo, lo_v[l]);
    st->least_up = std::min(st->least_up, least_up_v[l]);
    st->up = std::max(st->up, up_v[l]);
    st->kill = std::min(st->kill, static_cast<int>(kill_v[l]));
  }
  return i;
}

// The four-lane instances (lanes.h: PELLANDRO_V4_BEGIN), defined in
// pelt.cpp.
#define PELLANDRO_PELT_V4_INSTANCES(how)                                    \
  how lanes::V4 fast_log_lanes<lanes::V4>(lanes::V4);                       \
  how std::size_t mean_block<lanes::V4>(                                    \
      const EndTerms&, double, double, int, std::size_t, std::size_t,       \
      Candidates*, double*, double*, int*, bool*);                          \
  how std::size_t meanvar_block<lanes::V4>(                                 \
      const EndTerms&, const MeanVarTerms&, double, int, std::size_t,       \
      std::size_t, Candidates*, BlockStats*);
PELLANDRO_V4_BEGIN
PELLANDRO_PELT_V4_INSTANCES(extern template)
PELLANDRO_V4_END

// The entry points of both widths.
PELLANDRO_LANES_AVX2 inline std::size_t mean_lanes4(
    const EndTerms& t, double inv_sigma2, double bound, int e, std::size_t i0,
    std::size_t i1, Candidates* cand, double* least, double* most, int* kill,
    bool* all_finite) {
  return mean_block<lanes::V4>(t, inv_sigma2, bound, e, i0, i1, cand, least,
                               most, kill, all_finite);
}
PELLANDRO_LANES_BASE inline std::size_t mean_lanes2(
    const EndTerms& t, double inv_sigma2, double bound, int e, std::size_t i0,
    std::size_t i1, Candidates* cand, double* least, double* most, int* kill,
    bool* all_finite) {
  return mean_block<lanes::V2>(t, inv_sigma2, bound, e, i0, i1, cand, least,
                               most, kill, all_finite);
}
PELLANDRO_LANES_AVX2 inline std::size_t meanvar_lanes4(
    const EndTerms& t, const MeanVarTerms& k, double var_floor, int e,
    std::size_t i0, std::size_t i1, Candidates* cand, BlockStats* st) {
  return meanvar_block<lanes::V4>(t, k, var_floor, e, i0, i1, cand, st);
}
PELLANDRO_LANES_BASE inline std::size_t meanvar_lanes2(
    const EndTerms& t, const MeanVarTerms& k, double var_floor, int e,
    std::size_t i0, std::size_t i1, Candidates* cand, BlockStats* st) {
  return meanvar_block<lanes::V2>(t, k, var_floor, e, i0, i1, cand, st);
}

}  // namespace detail
#endif

// The lanes of the mean-cost estimate over candidates i0 .. i1 - 1: four at
// a time where lanes::width() is 4, then two. Merges the least and largest
// c, the least mark and whether every c is finite into the outputs (which
// the caller starts at +inf, -inf, no_kill and true) and returns the index
// at which the scalar loop goes on.
inline std::size_t mean_lanes(const EndTerms& t, double inv_sigma2,
                              double bound, int e, std::size_t i0,
                              std::size_t i1, Candidates* cand,
                              double* least_out, double* most_out,
                              int* kill_out, bool* all_finite_out) {
  std::size_t i = i0;
#if defined(PELLANDRO_HAVE_LANES)
  if (i1 - i0 >= 4 && lanes::width() == 4) {
    i = detail::mean_lanes4(t, inv_sigma2, bound, e, i, i1, cand, least_out,
                            most_out, kill_out, all_finite_out);
  }
  i = detail::mean_lanes2(t, inv_sigma2, bound, e, i, i1, cand, least_out,
                          most_out, kill_out, all_finite_out);
#else
  (void)t; (void)inv_sigma2; (void)bound; (void)e; (void)i1; (void)cand;
  (void)least_out; (void)most_out; (void)kill_out; (void)all_finite_out;
#endif
  return i;
}

// The lanes of the mean-and-variance estimate over candidates i0 .. i1 - 1:
// four at a time where lanes::width() is 4, then two; returns the index at
// which the scalar loop goes on.
inline std::size_t meanvar_lanes(const EndTerms& t, const MeanVarTerms& k,
                                 double var_floor, int e, std::size_t i0,
                                 std::size_t i1, Candidates* cand,
                                 BlockStats* st) {
  std::size_t i = i0;
#if defined(PELLANDRO_HAVE_LANES)
  if (i1 - i0 >= 4 && lanes::width() == 4) {
    i = detail::meanvar_lanes4(t, k, var_floor, e, i, i1, cand, st);
  }
  i = detail::meanvar_lanes2(t, k, var_floor, e, i, i1, cand, st);
#else
  (void)t; (void)k; (void)var_floor; (void)e; (void)i1; (void)cand;
  (void)st;
#endif
  return i;
}

}  // namespace pelt
}  // namespace pellandro

#endif
