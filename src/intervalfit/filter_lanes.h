// The vector build's coefficients of the interval filter (filter_pass.cpp;
// no R headers).
//
// The filter's recursion over one interval reads about twenty values that do
// not depend on the recursion: the decay factors and gains of both
// components, their moments, the gated noise, and their products. The
// vector build forms them for a whole block of intervals in lanes (four with
// AVX2, two with SSE2, chosen at run time as vecmath.h chooses its lanes),
// ahead of the recursion, and the recursion then reads them from the block.
// Each value is formed by the same operations in the same order in every
// lane and on both widths (no fused multiply-adds), so the coefficients of an
// interval do not depend on the processor or on where the interval falls in
// a block.
//
// The products are grouped for the recursion's sake: its chain from one
// interval to the next runs through the innovation variance F, and with the
// products of the transition formed here, F is three products and three sums
// of the previous covariance (see BlockTerms). The scalar build keeps the
// recursion as it has always been written, one interval at a time.
#ifndef PELLANDRO_INTERVALFIT_FILTER_LANES_H
#define PELLANDRO_INTERVALFIT_FILTER_LANES_H

#include <cstddef>

namespace pellandro {
namespace filter_lanes {

constexpr std::size_t kBlock = 64;  // intervals per block of the pass

// Per-component constants that do not depend on the interval length. The
// closed forms of the moments divide by a, a + a, d2 and d2*a, which are the
// same for every interval, so the pass multiplies by the quotients formed
// once (make_component() of filter_pass.cpp): one rounding of a constant
// factor instead of a division per field and interval.
struct Component {
  double a;       // decay rate
  double s;       // diffusion coefficient c*(a + a) of stationary variance c
  double d2;      // (a + a)*a
  double inv_a;   // 1/a
  double ve_mul;  // s/(a + a)
  double ce_mul;  // s/d2
  double vi_mul;  // s/(d2*a)
};

// Which exp() an interval's exponentials take (vecmath.h). The brackets of
// the closed forms of the moments cancel for small x = rate*dt: the bracket
// of var_int, 2x - 3 + 4*e1 - e2, turns a change of one unit in the last
// place of e1 or e2 into a relative change of about
// (3 + 4*e1 + e2)/(2x - 3 + 4*e1 - e2) units of var_int: 1e10 at x = 0.001,
// 1.2e4 at x = 0.1, 900 at x = 0.25, 1 for large x. The vector exp is used
// from x = 0.25 on, where it agrees with the C runtime's exp() on all but
// about 0.1% of arguments (by one unit in the last place; vecmath.h) and
// the fits of the two builds stay within 1e-13 of each other, and below
// x = 0.001, where the series branch takes the moments and exp(-x) is only
// the decay factor (exp(-2x) is not used there); in between both builds
// take the C runtime's exp() and agree exactly. In the scalar build every
// one is that function.
constexpr double kSeriesBelow = 0.001;   // rate*dt below this: series branch
constexpr double kVectorExpFrom = 0.25;  // rate*dt from here: vector exp
inline bool vector_exp_ok(double x) {
  return x >= kVectorExpFrom || x < kSeriesBelow;
}

}  // namespace filter_lanes
}  // namespace pellandro

#if defined(PELLANDRO_VECMATH)

namespace pellandro {
namespace filter_lanes {

// What the recursion reads for interval j of a block: the decay factors,
// the moments of both components (IntervalTerms of filter_pass.h) and the
// gated observation noise, each the value the scalar form computes.
struct BlockTerms {
  double ep[kBlock], es[kBlock];    // exp(-rate*dt)
  double gp[kBlock], gs[kBlock];    // gain
  double vep[kBlock], ves[kBlock];  // var_end
  double cp[kBlock], cs[kBlock];    // cov_end_int
  double vip[kBlock], vis[kBlock];  // var_int
  double h[kBlock];                 // min(g*noise_rate, 1e12)*dt
};

// The inputs of a block: interval lengths and gate multipliers; elements
// from the block's length up to kBlock are padding (any finite values, their
// terms unused). `e` is the space the chunks of the pass form exp(-xp),
// exp(-xs), exp(-2xp) and exp(-2xs) in (x = rate*dt; filter_lanes_inl.h).
struct BlockInput {
  double dt[kBlock];
  double gate[kBlock];
  double e[4][kBlock];
};

// The m <= kBlock gate multipliers of y (n values) from interval `from` on,
// with the relative changes formed in lanes. For Power 1 and 2 the
// multipliers are formed in lanes too, those of gate_multiplier<Power>()
// (gate.h) to the bit. For Power 0 and a gate power that is a whole number
// p from 3 to 10^6 (the default is 16), the lanes raise the ratio to the
// p-th power in double-double arithmetic (filter_lanes.cpp): the power
// correctly rounded except within a relative 2^-82 of a midpoint between two
// doubles. pow() is not correctly rounded on a few ratios in ten thousand
// (make vecmath-check counts them), so the multipliers are pow()'s on all
// but those. A block's multipliers cost about a fifth of those with pow().
// Any other power takes pow(), one interval at a time, as gate.h does.
template <int Power>
void gate_block(const double* y, std::size_t n, std::size_t from,
                std::size_t m, double gate_scale, double gate_power,
                double* g);

// All n gate multipliers of y into g, as gate_block() forms them: what the
// vector build's pass with the diagnostics reads, so that both forms of the
// pass see the same gates.
void gate_multipliers(const double* y, std::size_t n, double gate_scale,
                      double gate_power, double* g);

}  // namespace filter_lanes
}  // namespace pellandro

#endif

#endif
