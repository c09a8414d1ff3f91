// The vector build's block coefficients of the interval filter (see
// filter_lanes.h). In the scalar build this file is empty.
#include "intervalfit/filter_lanes.h"

#if defined(PELLANDRO_VECMATH)

#include "intervalfit/filter_lanes_inl.h"
#include "intervalfit/gate.h"
#include "vecmath.h"

#include <cmath>
#include <limits>

namespace pellandro {
namespace filter_lanes {

namespace {

using namespace detail;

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
  for (std::size_t j = 0; j < kBlock; j += 2)
    chunk_terms<D2, M2>(in, j, cp, cs, noise_rate, series, t);
}

__attribute__((target("avx2"))) void block_terms4(
    BlockInput& in, const Component& cp, const Component& cs,
    double noise_rate, BlockTerms& t) {
  for (std::size_t j = 0; j < kBlock; j += 4)
    chunk4(in, j, cp, cs, noise_rate, t);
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
  // A general power takes pow() (or none, gate.h) one interval at a time.
  if (Power == 0) {
    gate_run<0>(y, n, from, m, gate_scale, gate_power, g);
    return;
  }
  using gate_detail::rel_change;
  // change[j]: from y[from + j - 1] to y[from + j], 0 where either end lies
  // outside the series; the lanes read padding beyond the m + 1 used.
  double change[kBlock + 8];
  double gate[kBlock + 4];
  change[0] = from > 0 ? rel_change(y[from - 1], y[from]) : 0.0;
  const std::size_t last = from + m < n ? m : n - 1 - from;  // changes 1..last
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
