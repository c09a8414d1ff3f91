// Error-bounded estimates of the candidate costs of the change-point search
// (pelt.cpp): for every candidate start s at an end e, a double-precision
// estimate of c = F[s] + C(s, e) and a rigorous bound on its distance from
// the exact (extended-precision) c. The search forms the exact c only where
// a bound leaves a decision open. One estimate per cost: MeanEstimate for
// the change in mean, MeanVarEstimate for the change in mean and variance;
// their vector lanes are in pelt_lanes.h.
#ifndef PELLANDRO_REGIMES_PELT_ESTIMATES_H
#define PELLANDRO_REGIMES_PELT_ESTIMATES_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

#include "regimes/pelt_candidates.h"
#include "regimes/pelt_lanes.h"

namespace pellandro {
namespace pelt {

// The rss bound. With S* and Q* the exact segment sums (PrefixSums::sum and
// ::sq of pelt_sums.h) and a, b the rounded sums at s (each within
// u + u_ld of the compensated prefix sum it rounds, and S* within
// 2 u_ld (|A| + |a|) of the difference of the prefix sums, which the
// constants 2.01 and 2.2 below cover): |S~ - S*| <= D = 2.01u (|A| + |a|)
// <= 4.02u max|cum_sum|; |S~^2/L - S*^2/L| <= (2D|S~| + D^2)/L
// + 3.2u S~^2/L, where |S~|/L <= max|x| + D and S*^2/L <= Q* <= B
// (Cauchy-Schwarz); |Q~ - Q*| <= 2.2u (B + b) <= 4.4u B, since the sums of
// squares do not decrease; 1.2u B for the last subtraction. The exact rss is
// within 5 u_ld B of the real value. A margin of 1.25 covers the
// second-order terms. Clamping at 0 does not widen the bound.
inline double rss_bound(double sq_e, double max_abs_sum, double max_abs_x) {
  const double d = 4.02 * u * max_abs_sum;
  return 1.25 * ((8.8 * u + 5 * u_ld) * sq_e + 2 * d * max_abs_x +
                 3 * d * d) +
         tiny;
}

inline double estimate_rss(const EndTerms& t, double sum_s, double sq_s,
                           double inv_len) {
  const double s = t.sum_e - sum_s;
  const double q = t.sq_e - sq_s;
  const double rss = q - s * s * inv_len;
  return rss < 0 ? 0 : rss;
}

// Estimates of c = F[s] + C(s, e) for the candidates i0 .. i1 - 1, with
// bounds on their distance from the exact c; each bound also covers the
// rounding of the exact cost to double and the addition of F[s]
// (4u (|c| + |F|)). A candidate whose estimate is not finite gets
// err = open (and cost 0). end_bound gives what the end contributes to
// every bound of the block.
struct MeanEstimate {
  double inv_sigma2;
  double abs_inv_sigma2;

  // One bound serves every candidate of the end: rss <= B, and the cost
  // adds the rounding of 1/sigma2, of the product and of the exact cost.
  double end_bound(const EndTerms& t) const {
    const double cost_mag = t.sq_e * abs_inv_sigma2;
    return 1.25 * ((t.rss_err + 4 * u * t.sq_e) * abs_inv_sigma2 +
                   4 * u * (cost_mag + 2 * t.max_best)) +
           tiny;
  }

  BlockStats operator()(const EndTerms& t, double bound, int e,
                        std::size_t i0, std::size_t i1,
                        Candidates* cand) const {
    const double inf = std::numeric_limits<double>::infinity();
    const CandidateArrays arr(cand);
    if (!is_finite(bound)) {
      for (std::size_t i = i0; i < i1; ++i) arr.err[i] = open;
      return block_stats(*cand, i0, i1);
    }
    double least = inf;
    double most = -inf;
    int kill = no_kill;
    bool all_finite = true;
    std::size_t i = mean_lanes(t, inv_sigma2, bound, e, i0, i1, cand, &least,
                               &most, &kill, &all_finite);
    for (; i < i1; ++i) {
      const double inv_len = 1.0 / static_cast<double>(e - arr.start[i]);
      const double c =
          estimate_rss(t, arr.sum[i], arr.sq[i], inv_len) * inv_sigma2 +
          arr.best[i];
      arr.cost[i] = c;
      arr.err[i] = bound;
      if (c < least) least = c;
      if (c > most) most = c;
      if (arr.kill_at[i] < kill) kill = arr.kill_at[i];
      if (!is_finite(c)) all_finite = false;
    }
    if (!all_finite) {
      for (std::size_t j = i0; j < i1; ++j) {
        if (!is_finite(arr.cost[j])) {
          arr.cost[j] = 0;
          arr.err[j] = open;
        }
      }
      return block_stats(*cand, i0, i1);
    }
    return BlockStats{least - bound, least + bound, most + bound, kill};
  }
};

// The mean-and-variance estimate: see one() for the bound.
struct MeanVarEstimate {
  double var_floor;

  double end_bound(const EndTerms&) const { return 0; }

  // The estimate of one candidate. Distance of v from the exact variance:
  // ev, the rss bound over L plus the rounding of 1/L, of the product and of
  // the exact quotient; taking the larger of v_hat and the floor does not
  // widen it. When ev <= v / 2, |log v~ - log v*| <= ev / (v - ev)
  // <= 2 ev / v, plus the error of fast_log and the rounding of logl; times
  // L, with L v_hat <= L v, that is at most 2.5 rss_err / v + 2 tiny L / v
  // + (2.5 k_vhat + log_err_abs) L + (log_err_rel + 2.5 u_ld) |cost|. The
  // cost adds 3.2u |cost| for the rounding of L log v and of the exact
  // cost, and the additions of F[s] 4u (|c| + |F|) <= 4u |cost| + 8u max|F|.
  // A v near 0 (or NaN, or infinite) has no useful bound.
  static MeanVarTerms terms(const EndTerms& t) {
    const double k_vhat = 2.2 * u + u_ld;
    return {k_vhat,
            2.5 * t.rss_err,
            2 * tiny,
            2.5 * k_vhat + log_err_abs,
            log_err_rel + 2.5 * u_ld + 7.2 * u,
            8 * u * t.max_best};
  }

  void one(const EndTerms& t, const MeanVarTerms& k, int len, double sum_s,
           double sq_s, double f, double* c_out, double* d_out) const {
    const double inv_len = 1.0 / static_cast<double>(len);
    const double v_hat = estimate_rss(t, sum_s, sq_s, inv_len) * inv_len;
    const double v = (var_floor > v_hat) ? var_floor : v_hat;
    const double ev = 1.25 * (t.rss_err * inv_len + k.k_vhat * v_hat) + tiny;
    *c_out = 0;
    *d_out = open;
    if (!(ev <= 0.5 * v && v <= DBL_MAX)) return;
    const double lg = fast_log(v);
    const double dlen = static_cast<double>(len);
    const double cost = dlen * lg;
    const double c = cost + f;
    const double inv_v = 1.0 / v;
    const double d = 1.25 * (inv_v * (k.k_rss + k.k_tiny * dlen) +
                             k.k_len * dlen + k.k_cost * std::fabs(cost) +
                             k.k_best) +
                     tiny;
    if (std::fabs(c) <= DBL_MAX && d <= DBL_MAX) {
      *c_out = c;
      *d_out = d;
    }
  }

  BlockStats operator()(const EndTerms& t, double, int e, std::size_t i0,
                        std::size_t i1, Candidates* cand) const {
    const double inf = std::numeric_limits<double>::infinity();
    const CandidateArrays arr(cand);
    BlockStats st{inf, inf, -inf, no_kill};
    const MeanVarTerms k = terms(t);
    std::size_t i = meanvar_lanes(t, k, var_floor, e, i0, i1, cand, &st);
    for (; i < i1; ++i) {
      one(t, k, e - arr.start[i], arr.sum[i], arr.sq[i], arr.best[i],
          &arr.cost[i], &arr.err[i]);
      add_to_stats(arr.cost[i], arr.err[i], arr.kill_at[i], &st);
    }
    return st;
  }
};

}  // namespace pelt
}  // namespace pellandro

#endif
