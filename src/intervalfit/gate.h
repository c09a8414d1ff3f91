// Gate multipliers of the interval fit (no R headers): the noise-inflation
// factor of each interval, from the relative change of the series around it.
#ifndef PELLANDRO_INTERVALFIT_GATE_H
#define PELLANDRO_INTERVALFIT_GATE_H

#include <cmath>
#include <cstddef>
#include <limits>

namespace pellandro {

namespace gate_detail {

constexpr double kGateCap = 1e10;      // largest gate multiplier
constexpr double kChangeFloor = 1e-6;  // floor of the relative-change divisor
constexpr double kPowFreeMax = 1e6;    // largest exponent pow_free() bounds

// Relative change |to - from| / max(1e-6, from); a NaN `from` gives NaN.
inline double rel_change(double from, double to) {
  return std::fabs(to - from) / (kChangeFloor > from ? kChangeFloor : from);
}

}  // namespace gate_detail

// g_i = min(1e10, 1 + (m_i/gate_scale)^gate_power), where m_i is the larger
// of the backward and forward relative changes of y around interval i (a NaN
// forward change yields the backward one); anything not finite becomes 1e10.
// Power is 1 or 2 for those exponents and 0 for any other, which then uses
// pow(). pow() of a general exponent costs as much as the filter's four exp()
// calls together; exponents 1 and 2 are formed exactly (x^1 = x) or with one
// rounding (x*x), and agree with pow() on NaN, infinities and signed zeros.
// gate_from_changes() is the same from the backward and forward changes.
//
// With a general exponent p in (0, 1e6], pow() is not called where its value
// cannot change the multiplier (pow_free()): a ratio below 2^(-64/p) has
// ratio^p below 2^-60 (pow() itself then returns less than 2^-53), so
// 1 + ratio^p is 1 exactly; a ratio above 2^(34/p) has ratio^p above
// 2^34 > 1e10, so the multiplier is the cap. Both are then the multiplier
// pow() gives, to the bit; on series whose relative changes are mostly small
// (heartbeat and event intervals) most intervals need no pow() at all.
struct PowFree {
  double below = -1;  // ratios in [0, below) give 1
  double above = std::numeric_limits<double>::infinity();  // above: the cap
};

inline PowFree pow_free(double gate_power) {
  PowFree r;
  if (gate_power > 0 && gate_power <= gate_detail::kPowFreeMax) {
    r.below = std::exp2(-64 / gate_power);
    r.above = std::exp2(34 / gate_power);
  }
  return r;
}

template <int Power>
inline double gate_from_changes(double back, double fwd, double gate_scale,
                                double gate_power,
                                const PowFree& skip = PowFree()) {
  const double m = fwd > back ? fwd : back;
  const double ratio = m / gate_scale;
  if (Power == 0) {
    if (ratio >= 0 && ratio < skip.below) return 1;
    if (ratio > skip.above) return gate_detail::kGateCap;
  }
  const double term = Power == 1   ? ratio
                      : Power == 2 ? ratio * ratio
                                   : std::pow(ratio, gate_power);
  const double sum = 1 + term;
  constexpr double cap = gate_detail::kGateCap;
  const double capped = sum > cap ? cap : sum;
  return std::fabs(capped) <= std::numeric_limits<double>::max() ? capped : cap;
}

template <int Power>
inline double gate_multiplier(const double* y, std::size_t n, std::size_t i,
                              double gate_scale, double gate_power,
                              const PowFree& skip = PowFree()) {
  using gate_detail::rel_change;
  const double back = i > 0 ? rel_change(y[i - 1], y[i]) : 0.0;
  const double fwd = i + 1 < n ? rel_change(y[i], y[i + 1]) : 0.0;
  return gate_from_changes<Power>(back, fwd, gate_scale, gate_power, skip);
}

// The m multipliers from interval `from` on into g, those of
// gate_multiplier<Power>() to the bit: the forward change of one interval is
// the backward change of the next, so each relative change is formed once.
template <int Power>
inline void gate_run(const double* y, std::size_t n, std::size_t from,
                     std::size_t m, double gate_scale, double gate_power,
                     double* g) {
  using gate_detail::rel_change;
  const PowFree skip = Power == 0 ? pow_free(gate_power) : PowFree();
  double back = from > 0 ? rel_change(y[from - 1], y[from]) : 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t k = from + j + 1;
    const double fwd = k < n ? rel_change(y[k - 1], y[k]) : 0.0;
    g[j] = gate_from_changes<Power>(back, fwd, gate_scale, gate_power, skip);
    back = fwd;
  }
}

// All n gate multipliers of y into g.
inline void gate_multipliers(const double* y, std::size_t n, double gate_scale,
                             double gate_power, double* g) {
  if (gate_power == 1) {
    for (std::size_t i = 0; i < n; ++i)
      g[i] = gate_multiplier<1>(y, n, i, gate_scale, gate_power);
  } else if (gate_power == 2) {
    for (std::size_t i = 0; i < n; ++i)
      g[i] = gate_multiplier<2>(y, n, i, gate_scale, gate_power);
  } else {
    const PowFree skip = pow_free(gate_power);
    for (std::size_t i = 0; i < n; ++i)
      g[i] = gate_multiplier<0>(y, n, i, gate_scale, gate_power, skip);
  }
}

}  // namespace pellandro

#endif
