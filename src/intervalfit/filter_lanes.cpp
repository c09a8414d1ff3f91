// The vector build's block coefficients of the interval filter (see
// filter_lanes.h). In the scalar build this file is empty.
#include "intervalfit/filter_lanes.h"

#if defined(PELLANDRO_VECMATH)

#include "intervalfit/gate.h"
#include "vecmath.h"
#include "vecmath_lanes.h"

#include <cmath>

#include <limits>

// Every product and sum is rounded on its own, so that both widths and the
// scalar moments of filter_pass.cpp give the same bits.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace pellandro {
namespace filter_lanes {

namespace {

typedef double D2 __attribute__((vector_size(16)));
typedef long long M2 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef long long M4 __attribute__((vector_size(32)));

// Lane-wise m ? a : b for a comparison mask m.
#define PELLANDRO_SELECT(M, D, m, a, b) \
  ((D)((((M)(a)) & (m)) | (((M)(b)) & ~(m))))

constexpr double kNoiseCap = 1e12;

// The moments of one component over W intervals at offset j, as
// component_terms() of filter_pass.cpp forms them, lane by lane; the series
// branch only where `series` is set.
template <class D, class M>
__attribute__((always_inline)) inline void component_lanes(
    const Component& c, const double* dt, const double* e1p,
    const double* e2p, bool series, double* gain, double* var_end,
    double* cov_end_int, double* var_int) {
  D b, e1, e2;
  __builtin_memcpy(&b, dt, sizeof b);
  __builtin_memcpy(&e1, e1p, sizeof e1);
  __builtin_memcpy(&e2, e2p, sizeof e2);
  const double a = c.a;
  const D x = a * b;
  D g = (1 - e1) * c.inv_a;
  D ve = (1 - e2) * c.ve_mul;
  D ce = (1 - 2 * e1 + e2) * c.ce_mul;
  D vi = (2 * x - 3 + 4 * e1 - e2) * c.vi_mul;
  if (series) {
    const M small = x < kSeriesBelow;
    const double s = c.s;
    const double d2 = c.d2;
    const D b2 = b * b;
    const D b3 = b2 * b;
    const D b4 = b2 * b2;
    const D b5 = b4 * b;
    const D gs = a * a * b * b * b / 6 + (b - x * b * 0.5);
    const D ves = ((d2 * b3) / 3 + (b - x * b)) * s;
    const D ces = (b * b * 0.5 - b3 * a * 0.5 + b4 * 7 * a * a / 24) * s;
    const D vis = (b3 / 3 - b4 * a * 0.25 + 7 * a * a * b5 / 60) * s;
    g = PELLANDRO_SELECT(M, D, small, gs, g);
    ve = PELLANDRO_SELECT(M, D, small, ves, ve);
    ce = PELLANDRO_SELECT(M, D, small, ces, ce);
    vi = PELLANDRO_SELECT(M, D, small, vis, vi);
  }
  __builtin_memcpy(gain, &g, sizeof g);
  __builtin_memcpy(var_end, &ve, sizeof ve);
  __builtin_memcpy(cov_end_int, &ce, sizeof ce);
  __builtin_memcpy(var_int, &vi, sizeof vi);
}

template <class D, class M>
__attribute__((always_inline)) inline void block_terms_lanes(
    const BlockInput& in, const Component& cp, const Component& cs,
    double noise_rate, bool series, BlockTerms& t) {
  constexpr std::size_t W = sizeof(D) / sizeof(double);
  for (std::size_t j = 0; j < kBlock; j += W) {
    component_lanes<D, M>(cp, in.dt + j, in.e[0] + j, in.e[2] + j, series,
                          t.gp + j, t.vep + j, t.cp + j, t.vip + j);
    component_lanes<D, M>(cs, in.dt + j, in.e[1] + j, in.e[3] + j, series,
                          t.gs + j, t.ves + j, t.cs + j, t.vis + j);
    D dt, g;
    __builtin_memcpy(&dt, in.dt + j, sizeof dt);
    __builtin_memcpy(&g, in.gate + j, sizeof g);
    const D g_noise = g * noise_rate;
    const M capped = g_noise > kNoiseCap;
    const D cap = D{} + kNoiseCap;
    const D H = PELLANDRO_SELECT(M, D, capped, cap, g_noise) * dt;
    __builtin_memcpy(t.h + j, &H, sizeof H);
  }
  __builtin_memcpy(t.ep, in.e[0], sizeof t.ep);
  __builtin_memcpy(t.es, in.e[1], sizeof t.es);
}

// The relative changes rel_change(prev[j], next[j]) of gate.h, and from
// them the multipliers gate_from_changes<Power>(change[j], change[j + 1]),
// for j < kBlock (Power 1 or 2).
template <class D, class M, int Power>
__attribute__((always_inline)) inline void gate_lanes(
    const double* prev, const double* next, std::size_t count,
    double gate_scale, double* change, double* g, std::size_t m) {
  constexpr std::size_t W = sizeof(D) / sizeof(double);
  const M sign = M{} + std::numeric_limits<long long>::min();  // sign bits
  for (std::size_t j = 0; j < count; j += W) {
    D from, to;
    __builtin_memcpy(&from, prev + j, sizeof from);
    __builtin_memcpy(&to, next + j, sizeof to);
    const D floor = D{} + gate_detail::kChangeFloor;
    const M below = floor > from;
    const D div = PELLANDRO_SELECT(M, D, below, floor, from);
    const D diff = to - from;
    const D mag = (D)((M)diff & ~sign);
    const D c = mag / div;
    __builtin_memcpy(change + 1 + j, &c, sizeof c);
  }
  for (std::size_t j = 0; j < m; j += W) {
    D back, fwd;
    __builtin_memcpy(&back, change + j, sizeof back);
    __builtin_memcpy(&fwd, change + j + 1, sizeof fwd);
    const M larger = fwd > back;
    const D mx = PELLANDRO_SELECT(M, D, larger, fwd, back);
    const D ratio = mx / gate_scale;
    const D term = Power == 1 ? ratio : ratio * ratio;
    const D sum = 1 + term;
    const D cap = D{} + gate_detail::kGateCap;
    const M over = sum > cap;
    const D capped = PELLANDRO_SELECT(M, D, over, cap, sum);
    const D mag = (D)((M)capped & ~sign);
    const M finite = mag <= std::numeric_limits<double>::max();
    const D out = PELLANDRO_SELECT(M, D, finite, capped, cap);
    __builtin_memcpy(g + j, &out, sizeof out);
  }
}

#undef PELLANDRO_SELECT

// The exponentials of the lanes at offset j whose x is not all in the
// vector exp's range, one by one: what exp_n() and the C runtime give each.
inline void exps_one_by_one(BlockInput& in, const double* xp,
                            const double* xs, std::size_t w, std::size_t j) {
  for (std::size_t l = 0; l < w; ++l) {
    const double x[2] = {xp[l], xs[l]};
    for (int c = 0; c < 2; ++c) {
      const bool vec = vector_exp_ok(x[c]);
      in.e[c][j + l] = vec ? vecmath::exp1(-x[c]) : std::exp(-x[c]);
      in.e[c + 2][j + l] = vec ? vecmath::exp1(-2 * x[c]) : std::exp(-2 * x[c]);
    }
  }
}

// Two lanes: the exponentials of the block in one batch, those outside the
// vector exp's range replaced, then the moments.
void block_terms2(BlockInput& in, const Component& cp, const Component& cs,
                  double noise_rate, BlockTerms& t) {
  double arg[4][kBlock];
  bool series = false;
  for (std::size_t j = 0; j < kBlock; ++j) {
    const double xp = cp.a * in.dt[j];
    const double xs = cs.a * in.dt[j];
    series |= (xp < kSeriesBelow) | (xs < kSeriesBelow);
    arg[0][j] = -xp;
    arg[1][j] = -xs;
    arg[2][j] = -2 * xp;
    arg[3][j] = -2 * xs;
  }
  vecmath::exp_n(arg[0], in.e[0], static_cast<std::ptrdiff_t>(4 * kBlock));
  for (int c = 0; c < 2; ++c) {
    for (std::size_t j = 0; j < kBlock; ++j) {
      if (!vector_exp_ok(-arg[c][j])) {
        in.e[c][j] = std::exp(arg[c][j]);
        in.e[c + 2][j] = std::exp(arg[c + 2][j]);
      }
    }
  }
  block_terms_lanes<D2, M2>(in, cp, cs, noise_rate, series, t);
}

// Four lanes: the exponentials formed in the lanes as the block is read (the
// lanes of exp_n, without its batch), then the moments.
__attribute__((target("avx2"))) void block_terms4(
    BlockInput& in, const Component& cp, const Component& cs,
    double noise_rate, BlockTerms& t) {
  // x from kVectorExpFrom to 353.5 keeps -x and -2x inside the range the
  // lanes of exp_n evaluate themselves (vecmath_lanes.h).
  const double x_max = -0.5 * vecmath::simd::kLow;
  int series = 0;
  for (std::size_t j = 0; j < kBlock; j += 4) {
    const __m256d dt = _mm256_loadu_pd(in.dt + j);
    const __m256d xp = _mm256_mul_pd(_mm256_set1_pd(cp.a), dt);
    const __m256d xs = _mm256_mul_pd(_mm256_set1_pd(cs.a), dt);
    const __m256d below = _mm256_set1_pd(kSeriesBelow);
    series |= _mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(xp, below, _CMP_LT_OQ),
                                              _mm256_cmp_pd(xs, below, _CMP_LT_OQ)));
    const __m256d from = _mm256_set1_pd(kVectorExpFrom);
    const __m256d to = _mm256_set1_pd(x_max);
    const __m256d ok = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(xp, from, _CMP_GE_OQ),
                      _mm256_cmp_pd(xp, to, _CMP_LE_OQ)),
        _mm256_and_pd(_mm256_cmp_pd(xs, from, _CMP_GE_OQ),
                      _mm256_cmp_pd(xs, to, _CMP_LE_OQ)));
    if (_mm256_movemask_pd(ok) == 15) {
      using vecmath::simd::exp_lanes4;
      const __m256d zero = _mm256_setzero_pd();
      const __m256d two = _mm256_set1_pd(-2.0);
      _mm256_storeu_pd(in.e[0] + j, exp_lanes4(_mm256_sub_pd(zero, xp)));
      _mm256_storeu_pd(in.e[1] + j, exp_lanes4(_mm256_sub_pd(zero, xs)));
      _mm256_storeu_pd(in.e[2] + j, exp_lanes4(_mm256_mul_pd(two, xp)));
      _mm256_storeu_pd(in.e[3] + j, exp_lanes4(_mm256_mul_pd(two, xs)));
    } else {
      double p[4], s[4];
      _mm256_storeu_pd(p, xp);
      _mm256_storeu_pd(s, xs);
      exps_one_by_one(in, p, s, 4, j);
    }
  }
  block_terms_lanes<D4, M4>(in, cp, cs, noise_rate, series != 0, t);
}

template <int Power>
void gate_lanes2(const double* prev, const double* next, std::size_t count,
                 double gate_scale, double* change, double* g, std::size_t m) {
  gate_lanes<D2, M2, Power>(prev, next, count, gate_scale, change, g, m);
}

template <int Power>
__attribute__((target("avx2"))) void gate_lanes4(
    const double* prev, const double* next, std::size_t count,
    double gate_scale, double* change, double* g, std::size_t m) {
  gate_lanes<D4, M4, Power>(prev, next, count, gate_scale, change, g, m);
}

}  // namespace

template <int Power>
void gate_block(const double* y, std::size_t n, std::size_t from,
                std::size_t m, double gate_scale, double gate_power,
                double* g) {
  using gate_detail::rel_change;
  // change[j]: from y[from + j - 1] to y[from + j], 0 where either end lies
  // outside the series; the lanes read padding beyond the m + 1 used.
  double change[kBlock + 8];
  double gate[kBlock + 4];
  change[0] = from > 0 ? rel_change(y[from - 1], y[from]) : 0.0;
  const std::size_t last = from + m < n ? m : n - 1 - from;  // changes 1..last
  if (Power == 0) {
    for (std::size_t j = 1; j <= last; ++j)
      change[j] = rel_change(y[from + j - 1], y[from + j]);
    for (std::size_t j = last + 1; j <= m; ++j) change[j] = 0.0;
    for (std::size_t j = 0; j < m; ++j)
      g[j] = gate_from_changes<0>(change[j], change[j + 1], gate_scale,
                                  gate_power);
    return;
  }
  double prev[kBlock + 4], next[kBlock + 4];
  std::size_t count = 0;
  for (; count < last; ++count) {
    prev[count] = y[from + count];
    next[count] = y[from + count + 1];
  }
  for (std::size_t j = count; j < kBlock + 4; ++j) prev[j] = next[j] = 1.0;
  for (std::size_t j = last + 1; j < kBlock + 8; ++j) change[j] = 0.0;
  if (vecmath::lanes() == 4) {
    gate_lanes4<Power>(prev, next, last, gate_scale, change, gate, m);
  } else {
    gate_lanes2<Power>(prev, next, last, gate_scale, change, gate, m);
  }
  for (std::size_t j = 0; j < m; ++j) g[j] = gate[j];
}

template void gate_block<0>(const double*, std::size_t, std::size_t,
                            std::size_t, double, double, double*);
template void gate_block<1>(const double*, std::size_t, std::size_t,
                            std::size_t, double, double, double*);
template void gate_block<2>(const double*, std::size_t, std::size_t,
                            std::size_t, double, double, double*);

void block_terms(BlockInput& in, const Component& cp, const Component& cs,
                 double noise_rate, BlockTerms& t) {
  if (vecmath::lanes() == 4) {
    block_terms4(in, cp, cs, noise_rate, t);
  } else {
    block_terms2(in, cp, cs, noise_rate, t);
  }
}

}  // namespace filter_lanes
}  // namespace pellandro

#endif
