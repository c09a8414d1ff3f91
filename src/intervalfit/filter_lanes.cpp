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

namespace detail {
PELLANDRO_V4_BEGIN
PELLANDRO_FILTER_V4_INSTANCES(template)
PELLANDRO_V4_END
}  // namespace detail

namespace {

using namespace detail;

// x^p for a whole number p >= 2 (`bits`: p) in every lane, by binary
// exponentiation in double-double arithmetic: each product is carried as an
// unevaluated sum hi + lo, its rounding error recovered exactly by Dekker's
// splitting (no fused multiply-add) and renormalised by a fast two-sum, and
// the result is the hi part. Each squaring or product by x adds a relative
// error below 8u^2 (u = 2^-53) and a squaring doubles the error carried in,
// so hi + lo = x^p (1 + d) with |d| < 16 p u^2, and hi, the rounded sum, is
// x^p correctly rounded unless x^p lies within a relative 16 p u^2 (2^-82
// for p up to 10^6) of a midpoint between two doubles. The lanes only take x
// with 2^-64 <= x^p <= 2^34 (between pow_free()'s thresholds, see
// gate_power_lanes() below), so no intermediate power and no split over- or
// underflows.
template <class D>
__attribute__((always_inline)) inline void int_power(const double* x,
                                                     std::size_t count,
                                                     unsigned bits, double* h,
                                                     double* l) {
  // Step by step over all `count` values (a multiple of the lanes): the
  // operations of one step form a chain, and the processor overlaps the
  // chains of neighbouring lanes.
  constexpr std::size_t W = sizeof(D) / sizeof(double);
  const double kSplit = 134217729.0;  // 2^27 + 1: Dekker's splitting
  for (std::size_t j = 0; j < count; ++j) {
    h[j] = x[j];
    l[j] = 0;
  }
  for (int b = 30 - __builtin_clz(bits); b >= 0; --b) {
    for (std::size_t j = 0; j < count; j += W) {  // (h + l)^2
      D hj, lj;
      __builtin_memcpy(&hj, h + j, sizeof hj);
      __builtin_memcpy(&lj, l + j, sizeof lj);
      const D c = hj * kSplit;
      const D hh = c - (c - hj);
      const D hl = hj - hh;
      const D p = hj * hj;
      const D err = ((hh * hh - p) + (hh + hh) * hl) + hl * hl;
      const D e = err + (hj + hj) * lj;
      const D s = p + e;
      lj = e - (s - p);
      __builtin_memcpy(h + j, &s, sizeof s);
      __builtin_memcpy(l + j, &lj, sizeof lj);
    }
    if (bits >> b & 1u) {
      for (std::size_t j = 0; j < count; j += W) {  // (h + l) * x
        D hj, lj, xj;
        __builtin_memcpy(&hj, h + j, sizeof hj);
        __builtin_memcpy(&lj, l + j, sizeof lj);
        __builtin_memcpy(&xj, x + j, sizeof xj);
        D c = xj * kSplit;
        const D xh = c - (c - xj);
        const D xl = xj - xh;
        c = hj * kSplit;
        const D hh = c - (c - hj);
        const D hl = hj - hh;
        const D p = hj * xj;
        const D err = ((hh * xh - p) + (hh * xl + hl * xh)) + hl * xl;
        const D e = err + lj * xj;
        const D s = p + e;
        lj = e - (s - p);
        __builtin_memcpy(h + j, &s, sizeof s);
        __builtin_memcpy(l + j, &lj, sizeof lj);
      }
    }
  }
}

// Multipliers of a whole-number power p >= 3 (`bits`: p, p <= 10^6) from
// the block's ratios (max of the backward and forward change over the
// scale), for j < m <= kBlock: those of gate_from_changes<0>() with
// int_power() in place of pow(). A ratio outside pow_free()'s thresholds, or
// NaN, takes gate_from_changes<0>() itself: 1, the cap, or pow() of a
// negative ratio (a negative scale).
template <class D, class M>
__attribute__((always_inline)) inline void gate_power_lanes(
    const double* ratio, const double* change, std::size_t m,
    double gate_scale, double gate_power, unsigned bits, double* g) {
  constexpr std::size_t W = sizeof(D) / sizeof(double);
  const PowFree skip = pow_free(gate_power);
  const std::size_t used = (m + W - 1) / W * W;
  // The ratios the power is taken of; 1 in the lanes that need none.
  double x[kBlock];
  const D one = D{} + 1.0;
  for (std::size_t j = 0; j < used; j += W) {
    D r;
    __builtin_memcpy(&r, ratio + j, sizeof r);
    const M inside = lanes::both<D>(r >= skip.below, r <= skip.above);
    const D xj = lanes::select<D>(inside, r, one);
    __builtin_memcpy(x + j, &xj, sizeof xj);
  }
  double term[kBlock], lo[kBlock];
  int_power<D>(x, used, bits, term, lo);
  for (std::size_t j = 0; j < m; ++j) {
    if (ratio[j] >= skip.below && ratio[j] <= skip.above) {
      const double sum = 1 + term[j];
      g[j] = sum > gate_detail::kGateCap ? gate_detail::kGateCap : sum;
    } else {
      g[j] = gate_from_changes<0>(change[j], change[j + 1], gate_scale,
                                  gate_power, skip);
    }
  }
}

// The relative changes rel_change(prev[j], next[j]) of gate.h, the ratios
// max(change[j], change[j + 1]) / gate_scale, and from them the multipliers
// gate_from_changes<Power>(change[j], change[j + 1]) for j < m: for Power 1
// and 2 formed here, for Power 0 (a whole-number power p, `bits`) by
// gate_power_lanes().
template <class D, class M, int Power>
__attribute__((always_inline)) inline void gate_lanes(
    const double* prev, const double* next, std::size_t count,
    double gate_scale, double gate_power, unsigned bits, double* change,
    double* g, std::size_t m) {
  constexpr std::size_t W = sizeof(D) / sizeof(double);
  const M sign = M{} + std::numeric_limits<long long>::min();  // sign bits
  for (std::size_t j = 0; j < count; j += W) {
    D from, to;
    __builtin_memcpy(&from, prev + j, sizeof from);
    __builtin_memcpy(&to, next + j, sizeof to);
    const D floor = D{} + gate_detail::kChangeFloor;
    const M below = floor > from;
    const D div = lanes::select<D>(below, floor, from);
    const D diff = to - from;
    const D mag = (D)((M)diff & ~sign);
    const D c = mag / div;
    __builtin_memcpy(change + 1 + j, &c, sizeof c);
  }
  double ratio[kBlock];
  for (std::size_t j = 0; j < m; j += W) {
    D back, fwd;
    __builtin_memcpy(&back, change + j, sizeof back);
    __builtin_memcpy(&fwd, change + j + 1, sizeof fwd);
    const M larger = fwd > back;
    const D mx = lanes::select<D>(larger, fwd, back);
    const D r = mx / gate_scale;
    __builtin_memcpy(ratio + j, &r, sizeof r);
  }
  if (Power == 0) {
    gate_power_lanes<D, M>(ratio, change, m, gate_scale, gate_power, bits, g);
    return;
  }
  for (std::size_t j = 0; j < m; j += W) {
    D r;
    __builtin_memcpy(&r, ratio + j, sizeof r);
    const D term = Power == 1 ? r : r * r;
    const D sum = 1 + term;
    const D cap = D{} + gate_detail::kGateCap;
    const M over = sum > cap;
    const D capped = lanes::select<D>(over, cap, sum);
    const D mag = (D)((M)capped & ~sign);
    const M finite = mag <= std::numeric_limits<double>::max();
    const D out = lanes::select<D>(finite, capped, cap);
    __builtin_memcpy(g + j, &out, sizeof out);
  }
}

// The four-lane instances (lanes.h: PELLANDRO_V4_BEGIN).
PELLANDRO_V4_BEGIN
template void int_power<D4>(const double*, std::size_t, unsigned, double*,
                            double*);
template void gate_power_lanes<D4, M4>(const double*, const double*,
                                       std::size_t, double, double, unsigned,
                                       double*);
#define PELLANDRO_GATE_V4(Power)                                           \
  template void gate_lanes<D4, M4, Power>(                                 \
      const double*, const double*, std::size_t, double, double, unsigned, \
      double*, double*, std::size_t);
PELLANDRO_GATE_V4(0)
PELLANDRO_GATE_V4(1)
PELLANDRO_GATE_V4(2)
#undef PELLANDRO_GATE_V4
PELLANDRO_V4_END

template <int Power>
void gate_lanes2(const double* prev, const double* next, std::size_t count,
                 double gate_scale, double gate_power, unsigned bits,
                 double* change, double* g, std::size_t m) {
  gate_lanes<D2, M2, Power>(prev, next, count, gate_scale, gate_power, bits,
                            change, g, m);
}

template <int Power>
__attribute__((target("avx2"))) void gate_lanes4(
    const double* prev, const double* next, std::size_t count,
    double gate_scale, double gate_power, unsigned bits, double* change,
    double* g, std::size_t m) {
  gate_lanes<D4, M4, Power>(prev, next, count, gate_scale, gate_power, bits,
                            change, g, m);
}

// p where the gate power is a whole number p from 3 to 10^6, which the lanes
// raise to by int_power() (pow_free() bounds the ratios of those powers);
// 0 for any other power.
unsigned power_bits(double gate_power) {
  if (!(gate_power >= 3 && gate_power <= gate_detail::kPowFreeMax)) return 0;
  const unsigned p = static_cast<unsigned>(gate_power);
  return p == gate_power ? p : 0u;
}

}  // namespace

template <int Power>
void gate_block(const double* y, std::size_t n, std::size_t from,
                std::size_t m, double gate_scale, double gate_power,
                double* g) {
  // A power that is not a whole number takes pow() (or none, gate.h) one
  // interval at a time.
  const unsigned bits = Power == 0 ? power_bits(gate_power) : 0u;
  if (Power == 0 && bits == 0) {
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
  for (std::size_t j = last + 1; j < kBlock + 8; ++j) change[j] = 0.0;
  // A whole block inside the series is read, and its multipliers written,
  // in place; the last block goes through padded copies.
  const bool whole = last == kBlock;
  double prev[kBlock + 4], next[kBlock + 4];
  if (!whole) {
    for (std::size_t j = 0; j < last; ++j) {
      prev[j] = y[from + j];
      next[j] = y[from + j + 1];
    }
    for (std::size_t j = last; j < kBlock + 4; ++j) prev[j] = next[j] = 1.0;
  }
  const double* p = whole ? y + from : prev;
  const double* q = whole ? y + from + 1 : next;
  double* out = whole ? g : gate;
  if (lanes::width() == 4) {
    gate_lanes4<Power>(p, q, last, gate_scale, gate_power, bits, change, out,
                       m);
  } else {
    gate_lanes2<Power>(p, q, last, gate_scale, gate_power, bits, change, out,
                       m);
  }
  if (!whole) {
    for (std::size_t j = 0; j < m; ++j) g[j] = gate[j];
  }
}

template void gate_block<0>(const double*, std::size_t, std::size_t,
                            std::size_t, double, double, double*);
template void gate_block<1>(const double*, std::size_t, std::size_t,
                            std::size_t, double, double, double*);
template void gate_block<2>(const double*, std::size_t, std::size_t,
                            std::size_t, double, double, double*);

void gate_multipliers(const double* y, std::size_t n, double gate_scale,
                      double gate_power, double* g) {
  for (std::size_t from = 0; from < n; from += kBlock) {
    const std::size_t m = n - from < kBlock ? n - from : kBlock;
    if (gate_power == 1) {
      gate_block<1>(y, n, from, m, gate_scale, gate_power, g + from);
    } else if (gate_power == 2) {
      gate_block<2>(y, n, from, m, gate_scale, gate_power, g + from);
    } else {
      gate_block<0>(y, n, from, m, gate_scale, gate_power, g + from);
    }
  }
}

}  // namespace filter_lanes
}  // namespace pellandro

#endif
