// The lanes of the vector build's interval filter (filter_lanes.h), inline
// for the files that evaluate them inside their own loops: filter_lanes.cpp
// and the pass of filter_pass.cpp. Each is written once over the width of
// the lanes (lanes.h). Vector build only.
#ifndef PELLANDRO_INTERVALFIT_FILTER_LANES_INL_H
#define PELLANDRO_INTERVALFIT_FILTER_LANES_INL_H

#if defined(PELLANDRO_VECMATH)

#include <cmath>
#include <cstddef>

#include "intervalfit/filter_lanes.h"
#include "lanes.h"
#include "vecmath.h"
#include "vecmath_lanes.h"  // also: no fused multiply-adds from here on

namespace pellandro {
namespace filter_lanes {
namespace detail {

// The vectors of lanes.h.
using D2 = lanes::V2;
using M2 = lanes::M2;
using D4 = lanes::V4;
using M4 = lanes::M4;

constexpr double kNoiseCap = 1e12;  // cap of the gated noise rate, as in filter_pass.cpp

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
    g = lanes::select<D>(small, gs, g);
    ve = lanes::select<D>(small, ves, ve);
    ce = lanes::select<D>(small, ces, ce);
    vi = lanes::select<D>(small, vis, vi);
  }
  __builtin_memcpy(gain, &g, sizeof g);
  __builtin_memcpy(var_end, &ve, sizeof ve);
  __builtin_memcpy(cov_end_int, &ce, sizeof ce);
  __builtin_memcpy(var_int, &vi, sizeof vi);
}

// Chunk j (W intervals) of a block: the moments of both components, the
// decay factors and the gated noise, from in.dt, in.e and in.gate.
template <class D, class M>
__attribute__((always_inline)) inline void chunk_terms(
    const BlockInput& in, std::size_t j, const Component& cp,
    const Component& cs, double noise_rate, bool series, BlockTerms& t) {
  component_lanes<D, M>(cp, in.dt + j, in.e[0] + j, in.e[2] + j, series,
                        t.gp + j, t.vep + j, t.cp + j, t.vip + j);
  component_lanes<D, M>(cs, in.dt + j, in.e[1] + j, in.e[3] + j, series,
                        t.gs + j, t.ves + j, t.cs + j, t.vis + j);
  D dt, g, ep, es;
  __builtin_memcpy(&dt, in.dt + j, sizeof dt);
  __builtin_memcpy(&g, in.gate + j, sizeof g);
  __builtin_memcpy(&ep, in.e[0] + j, sizeof ep);
  __builtin_memcpy(&es, in.e[1] + j, sizeof es);
  const D g_noise = g * noise_rate;
  const M capped = g_noise > kNoiseCap;
  const D cap = D{} + kNoiseCap;
  const D H = lanes::select<D>(capped, cap, g_noise) * dt;
  __builtin_memcpy(t.h + j, &H, sizeof H);
  __builtin_memcpy(t.ep + j, &ep, sizeof ep);
  __builtin_memcpy(t.es + j, &es, sizeof es);
}

// exp(-x) and exp(-2x) of one component over the lanes of x, into e1 and
// e2: in the lanes where vector_exp_ok() holds and -x and -2x lie inside
// the range the lanes of exp_n evaluate themselves (|x| up to 353.5,
// vecmath_lanes.h); +0 where x >= 746, as the C runtime's exp() gives every
// argument below -745.2 (the optimiser's probes of huge decay rates); any
// other lane one by one, as exp1() or the C runtime's exp() gives it.
template <class V>
inline void component_exps(V x, double* e1, double* e2) {
  typedef lanes::MaskOf<V> M;
  constexpr int W = lanes::kWidthOf<V>;
  const double x_max = -0.5 * vecmath::simd::kLow;
  const M in_lanes =
      lanes::either<V>(lanes::both<V>(x >= kVectorExpFrom, x <= x_max),
                       lanes::both<V>(x < kSeriesBelow, x >= -x_max));
  const M zero = x >= 746.0;
  // Lanes not evaluated here take exp(0), dropped below.
  const V a = lanes::keep<V>(in_lanes, x);
  const V none = lanes::splat<V>(0.0);
  lanes::store(e1, lanes::select<V>(zero, none, vecmath::simd::exp_lanes(0.0 - a)));
  lanes::store(e2, lanes::select<V>(zero, none, vecmath::simd::exp_lanes(-2.0 * a)));
  const int done = lanes::movemask(lanes::either<V>(in_lanes, zero));
  if (done == lanes::kAllOf<V>) return;
  for (int l = 0; l < W; ++l) {
    if (done >> l & 1) continue;
    const double v = x[l];
    const bool vec = vector_exp_ok(v);
    e1[l] = vec ? vecmath::exp1(-v) : std::exp(-v);
    e2[l] = vec ? vecmath::exp1(-2 * v) : std::exp(-2 * v);
  }
}

// Chunk j of a block in lanes: the exponentials formed in the lanes as the
// chunk is read (those of exp_n, without its batch), then chunk_terms().
template <class V>
inline void chunk(BlockInput& in, std::size_t j, const Component& cp,
                  const Component& cs, double noise_rate, BlockTerms& t) {
  typedef lanes::MaskOf<V> M;
  const V dt = lanes::load<V>(in.dt + j);
  const V xp = cp.a * dt;
  const V xs = cs.a * dt;
  const int series =
      lanes::movemask(lanes::either<V>(xp < kSeriesBelow, xs < kSeriesBelow));
  component_exps(xp, in.e[0] + j, in.e[2] + j);
  component_exps(xs, in.e[1] + j, in.e[3] + j);
  chunk_terms<V, M>(in, j, cp, cs, noise_rate, series != 0, t);
}

// The four-lane instances (lanes.h: PELLANDRO_V4_BEGIN), defined in
// filter_lanes.cpp.
#define PELLANDRO_FILTER_V4_INSTANCES(how)                                  \
  how void component_lanes<lanes::V4, lanes::M4>(                           \
      const Component&, const double*, const double*, const double*, bool,  \
      double*, double*, double*, double*);                                  \
  how void chunk_terms<lanes::V4, lanes::M4>(                               \
      const BlockInput&, std::size_t, const Component&, const Component&,   \
      double, bool, BlockTerms&);                                           \
  how void component_exps<lanes::V4>(lanes::V4, double*, double*);          \
  how void chunk<lanes::V4>(BlockInput&, std::size_t, const Component&,     \
                            const Component&, double, BlockTerms&);
PELLANDRO_V4_BEGIN
PELLANDRO_FILTER_V4_INSTANCES(extern template)
PELLANDRO_V4_END

// chunk() in two and in four lanes, the entry points of both widths, for
// the pass of filter_pass.cpp, which interleaves the chunks of the next
// block with the recursion of the current one.
PELLANDRO_LANES_BASE inline void chunk2(
    BlockInput& in, std::size_t j, const Component& cp, const Component& cs,
    double noise_rate, BlockTerms& t) {
  chunk<D2>(in, j, cp, cs, noise_rate, t);
}
PELLANDRO_LANES_AVX2 inline void chunk4(
    BlockInput& in, std::size_t j, const Component& cp, const Component& cs,
    double noise_rate, BlockTerms& t) {
  chunk<D4>(in, j, cp, cs, noise_rate, t);
}
// chunk() through the entry point of the width of V, for code written over
// the width (the first argument only names V).
inline void chunk_at(const D2*, BlockInput& in, std::size_t j,
                     const Component& cp, const Component& cs,
                     double noise_rate, BlockTerms& t) {
  chunk2(in, j, cp, cs, noise_rate, t);
}
PELLANDRO_V4 void chunk_at(const D4*, BlockInput& in, std::size_t j,
                           const Component& cp, const Component& cs,
                           double noise_rate, BlockTerms& t) {
  chunk4(in, j, cp, cs, noise_rate, t);
}

}  // namespace detail
}  // namespace filter_lanes
}  // namespace pellandro

#endif

#endif
