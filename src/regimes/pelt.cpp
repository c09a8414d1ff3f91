#include "regimes/pelt.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "regimes/pelt_candidates.h"
#include "regimes/pelt_cost.h"
#include "regimes/pelt_dual.h"
#include "regimes/pelt_estimates.h"
#include "regimes/pelt_exact.h"
#include "regimes/pelt_fpop.h"
#include "regimes/pelt_rounding.h"
#include "regimes/pelt_steps.h"
#include "regimes/pelt_sums.h"

#if defined(PELLANDRO_HAVE_LANES)
namespace pellandro {
namespace pelt {
namespace detail {
PELLANDRO_V4_BEGIN
PELLANDRO_PELT_V4_INSTANCES(template)
PELLANDRO_V4_END
}  // namespace detail
}  // namespace pelt
}  // namespace pellandro
#endif

// The change-point search over the exact costs, guided by the estimates of
// pelt_estimates.h.
//
// Names: F = best_cost, F[e] the least penalised cost of the first e
// observations (F[0] = -penalty, so that F[e] is the sum of the segment costs
// plus penalty per change point); C(s, e) the cost of segment [s, e);
// c = F[s] + C(s, e) the candidate cost of start s at end e, and
// c + penalty its total. u is the unit roundoff of double (2^-53), u_ld that
// of long double.
//
// Arithmetic. The prefix sums (of the shifted series, compensated: see
// pelt_sums.h), the residual sum of squares and the logarithm are extended
// precision (long double, logl), rounded to double once per segment cost;
// call this the exact cost. Forming it for every
// candidate at every end is slow on x87, so each end first forms a
// double-precision estimate of every c together with a rigorous bound on
// its distance from the exact c, and forms the exact c only where the bound
// leaves a decision open: for the candidates that may reach the least total
// (ties included), and for those that may lie on either side of the pruning
// threshold. Every decision, and every stored F, is therefore that of the
// exact costs; the estimates only choose where exact work is needed. A
// non-finite value anywhere leaves the decisions open and takes the exact
// path.
//
// Huge values. The argument above makes every decision that of the exact
// costs, but an exact cost rounded to double, and a double F, cannot hold a
// segment with an outlier far beyond the noise: F near 1e20 resolves only
// differences of about 1e4, and a double cannot hold 1e600 at all. A series
// where such a value can enter F (two or more huge values, or one that the
// constraints force to share a segment under the change in mean; see
// pelt_exact.h for the threshold and the argument) is therefore never
// searched here nor in pelt_fpop.cpp: pelt_search() hands it to the search
// of pelt_exact.h, which keeps every cost and F in three parts by scale,
// so that the parts common to two totals cancel exactly and each part is
// judged at its own precision. Every other series returns what it returned
// before.
//
// Pruning. With a superadditive cost (C(s, t) >= C(s, e) + C(e, t) for
// s < e < t), a start s with F[s] + C(s, e) > F[e] is beaten by e at every
// later end t, strictly, and can be dropped -- but only once e is itself a
// candidate. Under the length and span constraints e is admitted some ends
// after e, and until then s may still be the best start. So a start that
// fails the test at an end e with finite F[e] is marked with e (`kill_at`)
// and stays a candidate until e is admitted, when it is dropped before the
// next evaluation. An end whose F is not finite is never admitted, so it
// marks nothing. Positions are admitted in ascending order: the first mark
// is the first to take effect, and keeping only it is enough. At every end
// each dropped start has a strictly better start present, so the result is
// the minimum over all admissible segmentations, ties going to the smallest
// start as in an exhaustive search. Without constraints e is admitted at
// the very next end, and this is the plain PELT rule.
//
// Dual pruning (mean-and-variance cost only; pelt_dual.h). Beside these
// marks, a start is dropped when a dual bound proves that at every later
// end a start still in the list has a strictly smaller c~, so it can never
// be the least total of the list the marks alone leave: the least total,
// every F, every choice and every mark stay those of the search without
// it. The proof needs the floored cost superadditive on adjacent admissible
// segments (a guard checks it over the series before the search, else the
// pruning stays off) and bounds the rounding of every decision it relies
// on; if the rounding it has to absorb passes its budget, the search is run
// again without the dual pruning.
//
// Order within an end. The pruning test of end e needs F[e], known only
// after every candidate has been evaluated at e; it is applied at the start
// of end e + 1, after the admission scan there, in one pass with the drop
// of the candidates beaten by the ends just admitted.

namespace pellandro {
namespace {

using pelt::BlockStats;
using pelt::Candidates;
using pelt::EndTerms;
using pelt::is_finite;
using pelt::no_kill;
using pelt::open;
using pelt::tiny;
using pelt::u;

using pelt::MeanCost;
using pelt::MeanVarCost;

// The witnesses of the dual test (Search::dual_test) are chosen on a model
// of it: about the fit theta_B of [s, x2), D_2 quadratic (its Hessian there)
// and each other D_k linear. A choice only, in double from the rounded
// prefix sums, as any witnesses keep the result. For a witness x: o = D_k
// (theta_B) less the margin, and the gradient (gm along the mean, gv along
// the variance, scaled); the model of a pair passes the margin iff o > 0
// and o^2 > h2 g2 (g2 the squared gradient in the Hessian's metric, times
// the length of [s, x2)).
struct WitnessTerms {
  int s;
  double f_s, sum_s, sq_s, mean, log_v, inv_v, margin, h2;
};

inline void witness_one(const WitnessTerms& w, int x, double f, double sm,
                        double q, double* o, double* gm, double* gv) {
  const double la = static_cast<double>(x - w.s);
  const double sa = sm - w.sum_s, qa = q - w.sq_s;
  const double ssa = qa - 2 * w.mean * sa + la * w.mean * w.mean;
  *o = w.f_s - w.margin - f + la * (w.log_v - 1) + ssa * w.inv_v;
  *gm = sa - la * w.mean;
  *gv = la - ssa * w.inv_v;
}

// witness_one() for the candidates k in [k0, k1), into o, gm, gv from 0.
inline void witness_pass(const WitnessTerms& w, const int* start,
                         const double* best, const double* sum,
                         const double* sq, std::size_t k0, std::size_t k1,
                         double* o, double* gm, double* gv) {
  std::size_t k = k0;
#if defined(__GNUC__)
  // Two at a time (GCC's vector extension; SSE2 on x86-64).
  typedef double v2 __attribute__((vector_size(16)));
  const v2 mean = {w.mean, w.mean}, inv_v = {w.inv_v, w.inv_v};
  const v2 lv1 = {w.log_v - 1, w.log_v - 1};
  const v2 base = {w.f_s - w.margin, w.f_s - w.margin};
  const v2 ss = {w.sum_s, w.sum_s}, qs = {w.sq_s, w.sq_s};
  for (; k + 2 <= k1; k += 2) {
    const v2 la = {static_cast<double>(start[k] - w.s),
                   static_cast<double>(start[k + 1] - w.s)};
    v2 bs, sm, q;
    std::memcpy(&bs, best + k, sizeof bs);
    std::memcpy(&sm, sum + k, sizeof sm);
    std::memcpy(&q, sq + k, sizeof q);
    const v2 sa = sm - ss, qa = q - qs;
    const v2 ssa = qa - 2 * mean * sa + la * mean * mean;
    const v2 ov = base - bs + la * lv1 + ssa * inv_v;
    const v2 g_m = sa - la * mean, g_v = la - ssa * inv_v;
    std::memcpy(o + (k - k0), &ov, sizeof ov);
    std::memcpy(gm + (k - k0), &g_m, sizeof g_m);
    std::memcpy(gv + (k - k0), &g_v, sizeof g_v);
  }
#endif
  for (; k < k1; ++k) {
    witness_one(w, start[k], best[k], sum[k], sq[k], o + (k - k0),
                gm + (k - k0), gv + (k - k0));
  }
}

// The search for one cost: Exact gives the exact segment cost, Estimate
// the estimates. Each end e runs four steps: admit the positions that the
// constraints now allow as starts, prune the candidates that the test at
// e - 1 and the ends just admitted have beaten, screen the candidates by
// their estimates, and evaluate exactly those that may reach the least
// total.
template <class Exact, class Estimate>
class Search {
 public:
  Search(const Exact& exact, const Estimate& estimate, const double* series,
         int n, const double* boundary_time, std::ptrdiff_t n_times,
         const PeltSettings& settings, const PeltHooks& hooks)
      : exact_(exact),
        estimate_(estimate),
        series_(series),
        n_(n),
        boundary_time_(boundary_time),
        n_times_(n_times),
        settings_(settings),
        hooks_(hooks),
        penalty_(settings.penalty),
        // A non-finite penalty makes every total non-finite: decide exactly.
        use_estimates_(is_finite(settings.penalty)),
        // Q - S^2 / L cancels badly on long series, far from zero and after
        // a huge value: the sums are those of the shifted series,
        // compensated.
        sums_(series, n),
        shift_(sums_.shift()),
        best_cost_(static_cast<std::size_t>(n) + 1, inf),
        last_change_(static_cast<std::size_t>(n) + 1, 0),
        max_best_(std::fabs(settings.penalty)) {
    best_cost_[0] = -penalty_;
  }

  // The dual pruning of the mean-and-variance cost (pelt_dual.h), and the
  // record of the admissions (next_start after each end) that a second run
  // replays instead of reading the times again.
  void use_dual(pelt::DualPruning* dual) { dual_ = dual; }
  void record_admissions(std::vector<int>* rec, bool replay) {
    admitted_ = rec;
    replay_ = replay;
  }
  // Whether run() stopped because the dual pruning exceeded its budget.
  bool aborted() const { return aborted_; }
  const PrefixSums& sums() const { return sums_; }

  std::vector<int> run() {
    for (int e = 1; e <= n_; ++e) {
      const EndTerms t = end_terms(e);
      const int first_new = admit(e);
      if (!cand_.start.empty()) prune(e);
      add(first_new);
      if (dual_ != nullptr) {
        if (dual_->over_budget()) {
          aborted_ = true;
          return {};
        }
        if (cand_.size() > 2) dual_prune(e);
      }
      if (cand_.size() == 0) continue;
      const double hi = screen(t, e);
      evaluate(hi, e);
      pelt::poll_interrupt(hooks_, e);
    }
    return pelt::change_points(best_cost_, last_change_, n_);
  }

 private:
  static constexpr double inf = std::numeric_limits<double>::infinity();
  // Candidates per block: the screen keeps, per block of the list, the
  // least lower bound and the largest upper bound of c at the last
  // evaluated end, and the least mark.
  static constexpr std::size_t block = 32;

  double time_at(int p) const {
    if (p < n_times_) return boundary_time_[p];
    if (hooks_.time_out_of_range != nullptr) {
      hooks_.time_out_of_range(hooks_.context, p, n_times_);
    }
    return std::numeric_limits<double>::quiet_NaN();
  }

  double exact_cost(int s, int e) const {
    const long double len = static_cast<long double>(e - s);
    return exact_.exact(len, sums_.rss(s, e, len)) + best_cost_[s];
  }

  // What end e contributes to every estimate, from the running magnitudes.
  EndTerms end_terms(int e) {
    const double ax = std::fabs(PrefixSums::shifted(series_, e - 1, shift_));
    if (ax > max_abs_x_) max_abs_x_ = ax;
    EndTerms t{sums_.sum_at(e), sums_.sq_at(e), 0, max_best_};
    if (std::fabs(t.sum_e) > max_abs_sum_) max_abs_sum_ = std::fabs(t.sum_e);
    t.rss_err = pelt::rss_bound(t.sq_e, max_abs_sum_, max_abs_x_);
    return t;
  }

  // Admission (pelt_steps.h), with the reads of boundary_time that warn
  // beyond its length. Returns the first position admitted now.
  int admit(int e) {
    const int first_new = next_start_;
    if (replay_ && (*admitted_)[static_cast<std::size_t>(e)] >= 0) {
      next_start_ = (*admitted_)[static_cast<std::size_t>(e)];
      return first_new;
    }
    next_start_ = pelt::admit_through(next_start_, e, settings_,
                                      [this](int p) { return time_at(p); });
    if (admitted_ != nullptr && !replay_) {
      (*admitted_)[static_cast<std::size_t>(e)] = next_start_;
    }
    return first_new;
  }

  // The candidates in the list were all evaluated at e - 1. The pruning
  // test there: s survives when c <= F[e - 1] (the penalty is inside F; no
  // other constant enters). A NaN c is dropped at once: every later segment
  // from s contains the NaN. Then the candidates beaten by an end admitted
  // just now go. Compacts in place.
  void prune(int e) {
    const bool prev_can_start = is_finite(best_prev_);
    const std::size_t m = cand_.size();
    int* start = cand_.start.data();
    int* kill_at = cand_.kill_at.data();
    double* best_s = cand_.best.data();
    double* sum_s = cand_.sum.data();
    double* sq_s = cand_.sq.data();
    const double* cost = cand_.cost.data();
    const double* err = cand_.err.data();
    std::size_t kept = 0;
    for (std::size_t b = 0; b * block < m; ++b) {
      const std::size_t i0 = b * block;
      const std::size_t i1 = std::min(m, i0 + block);
      if (blk_up_[b] <= best_prev_ && blk_kill_[b] >= next_start_) {
        // The whole block survives, unmarked.
        if (kept != i0) {
          std::copy(start + i0, start + i1, start + kept);
          std::copy(kill_at + i0, kill_at + i1, kill_at + kept);
          std::copy(best_s + i0, best_s + i1, best_s + kept);
          std::copy(sum_s + i0, sum_s + i1, sum_s + kept);
          std::copy(sq_s + i0, sq_s + i1, sq_s + kept);
        }
        kept += i1 - i0;
        continue;
      }
      for (std::size_t i = i0; i < i1; ++i) {
        const double c = cost[i];
        const double d = err[i];
        int k = kill_at[i];
        if (!(c + d <= best_prev_)) {
          bool fails = c - d > best_prev_;
          double low = c - d;  // a lower bound of the exact c
          if (!fails) {
            // Open by the bound, or a NaN.
            const double x = (d != 0) ? exact_cost(start[i], e - 1) : c;
            low = x;
            if (x > best_prev_) {
              fails = true;
            } else if (!(x <= best_prev_)) {
              continue;  // NaN
            }
          }
          if (fails && prev_can_start && k == no_kill) {
            k = e - 1;
            if (dual_ != nullptr) {
              dual_->mark(start[i], k, low, best_s[i], best_prev_);
            }
          }
        }
        if (k < next_start_) continue;  // beaten by an admitted end
        if (kept != i) cand_.move(kept, i);
        kill_at[kept] = k;
        ++kept;
      }
    }
    cand_.truncate(kept);
  }

  // The dual test at end e - 1, the last with F known (pelt_dual.h). It
  // runs every `dual_every` ends and tests there each candidate whose
  // schedule fell due since the last pass: when its age t - s passes
  // `dual_min_age`, and every `dual_stride` ends after. Any schedule gives
  // the same result (a test only advances a drop that is proven); this one
  // leaves the young starts to the marks, which drop most of them anyway
  // when changes are frequent, and costs nothing per candidate at the ends
  // between passes. The witnesses of each test: x2, the latest candidate
  // that no later segment from it can bring to the floor, and x_min, the
  // start of the least total at t (dual_test()).
  void dual_prune(int e) {
    static constexpr int dual_every = 32;
    static constexpr int dual_stride = 128;
    static constexpr int dual_min_age = 64;
    const int t = e - 1;
    if (t - last_pass_ < dual_every || !is_finite(best_prev_)) return;
    const std::size_t m = cand_.size();
    const int* start = cand_.start.data();
    // x2: from the end of the list, a few tries.
    std::size_t j2 = m;
    for (std::size_t tries = 0, j = m; j > 0 && tries < 8; --j, ++tries) {
      if (dual_->never_low(start[j - 1], t)) {
        j2 = j - 1;
        break;
      }
    }
    if (j2 == m) return;
    const int since = t - last_pass_;
    last_pass_ = t;
    const Anchor x2{start[j2], cand_.best[j2], cand_.sum[j2], cand_.sq[j2]};
    Anchor x_min = x2;
    const int r = last_change_[static_cast<std::size_t>(t)];
    const int* hit = std::lower_bound(start, start + m, r);
    if (hit != start + m && *hit == r && dual_->never_low(r, t)) {
      const std::size_t k = static_cast<std::size_t>(hit - start);
      x_min = Anchor{r, cand_.best[k], cand_.sum[k], cand_.sq[k]};
    }
    // The starts ascend, so the ages fall along the list: from i_end on
    // they are below dual_min_age (or the start is x2 or later).
    const std::size_t i_end = std::min(
        j2, static_cast<std::size_t>(
                std::upper_bound(start, start + m, t - dual_min_age) - start));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const int s = start[i];
      bool drop = false;
      if (i < i_end && s != x_min.x) {
        const int age = t - s;
        const int before = std::max(0, age - since);
        const bool due = before < dual_min_age ||
                         age / dual_stride > before / dual_stride;
        if (due && dual_->spread(s, t)) {
          drop = dual_test(i, kept, j2, t, x2, x_min);
        }
      }
      if (!drop) {
        if (kept != i) {
          cand_.move(kept, i);
          cand_.kill_at[kept] = cand_.kill_at[i];
        }
        ++kept;
      }
    }
    cand_.truncate(kept);
  }

  // A witness named by its position, F and rounded prefix sums.
  struct Anchor {
    int x;
    double f, sum, sq;
  };

  // Whether candidate i (start s) is proven beaten at every later end, in
  // a pass at t where the entries below `kept` are those kept so far and
  // those from i + 1 are still to be decided (each drop has a witness in
  // the list when it is made, which is all the argument of pelt_dual.h
  // needs). The witnesses are x2 with, in turn: x_min; the two best by the
  // model (witness_pass()) of the `near` candidates each side of s in the
  // list; and the best triple of two of the `near_triple` most promising
  // of them with x2.
  bool dual_test(std::size_t i, std::size_t kept, std::size_t j2, int t,
                 const Anchor& x2, const Anchor& x_min) {
    static constexpr std::size_t near = 4;
    static constexpr std::size_t near_pairs = 2;
    static constexpr std::size_t near_triple = 4;
    const int* start = cand_.start.data();
    const double* best = cand_.best.data();
    const double* sum = cand_.sum.data();
    const double* sq = cand_.sq.data();
    const int s = start[i];
    const double f_s = best[i];
    const pelt::DualPruning::Side to_x2 = dual_->side(s, x2.x);
    if (!to_x2.ok) return false;
    const double lb = to_x2.len_d;
    const double vb = to_x2.rss_d / lb;
    const double lv = std::log(vb);
    const double inv_vb = 1 / vb;
    const double margin = dual_->margin();
    const double d2b = f_s - x2.f + lb * lv;  // D_2 at theta_B
    const double h2 = 2 * (margin - d2b) / lb;
    const WitnessTerms wt{s, f_s, sum[i], sq[i],
                          to_x2.mean_d, lv, inv_vb, margin, h2};
    auto g2_of = [&](double gm, double gv) {
      return 2 * gm * gm * inv_vb + gv * gv;
    };
    {
      double o, gm, gv;
      witness_one(wt, x_min.x, x_min.f, x_min.sum, x_min.sq, &o, &gm, &gv);
      if ((d2b > margin || (o > 0 && o * o > h2 * g2_of(gm, gv))) &&
          dual_->beaten(dual_->side(s, x_min.x), f_s, x_min.f, to_x2,
                        x2.f)) {
        return true;
      }
    }
    double o[2 * near], gm[2 * near], gv[2 * near];
    std::size_t idx[2 * near];
    std::size_t n_w = 0;
    const std::size_t b0 = kept - std::min(near, kept);
    const std::size_t a1 = std::min(j2, i + 1 + near);
    witness_pass(wt, start, best, sum, sq, b0, kept, o, gm, gv);
    for (std::size_t k = b0; k < kept; ++k) idx[n_w++] = k;
    witness_pass(wt, start, best, sum, sq, i + 1, a1, o + n_w, gm + n_w,
                 gv + n_w);
    for (std::size_t k = i + 1; k < a1; ++k) idx[n_w++] = k;
    // Those with o > 0, for the triples; the pairs that pass, by the
    // model's value (the least D_2 on the crossing with D_1).
    std::size_t top[near_pairs];
    double top_v[near_pairs];
    std::size_t n_top = 0, n_p = 0;
    for (std::size_t j = 0; j < n_w; ++j) {
      if (!(o[j] > 0)) continue;
      const double g2 = g2_of(gm[j], gv[j]);
      if (o[j] * o[j] > h2 * g2) {
        const double gg = g2 / lb, gap = o[j] + margin - d2b;
        const double rr =
            2 * gap / (std::sqrt(gg + 2 * gap) + std::sqrt(gg));
        const double v = d2b + 0.5 * rr * rr;
        std::size_t q;
        if (n_top < near_pairs) {
          q = n_top++;
        } else if (v > top_v[near_pairs - 1]) {
          q = near_pairs - 1;
        } else {
          q = near_pairs;
        }
        if (q < near_pairs) {
          top[q] = idx[j];
          top_v[q] = v;
          for (; q > 0 && top_v[q - 1] < top_v[q]; --q) {
            std::swap(top[q], top[q - 1]);
            std::swap(top_v[q], top_v[q - 1]);
          }
        }
      }
      idx[n_p] = idx[j];
      o[n_p] = o[j];
      gm[n_p] = gm[j];
      gv[n_p] = gv[j];
      ++n_p;
    }
    for (std::size_t q = 0; q < n_top; ++q) {
      const std::size_t k = top[q];
      if (start[k] == x_min.x || !dual_->never_low(start[k], t)) continue;
      if (dual_->beaten(dual_->side(s, start[k]), f_s, best[k], to_x2,
                        x2.f)) {
        return true;
      }
    }
    if (n_p < 2) return false;
    // The triples: of the near_triple largest o^2 / g2, the pair whose
    // model (a concave quadratic in the ratios u = w_k / w_x2 >= 0) has
    // the largest maximum inside the quadrant.
    if (n_p > near_triple) {
      double key[2 * near];
      for (std::size_t j = 0; j < n_p; ++j) {
        key[j] = o[j] * o[j] / (g2_of(gm[j], gv[j]) + DBL_MIN);
      }
      for (std::size_t j = 0; j < near_triple; ++j) {
        std::size_t mj = j;
        for (std::size_t q = j + 1; q < n_p; ++q) {
          if (key[q] > key[mj]) mj = q;
        }
        std::swap(key[j], key[mj]);
        std::swap(idx[j], idx[mj]);
        std::swap(o[j], o[mj]);
        std::swap(gm[j], gm[mj]);
        std::swap(gv[j], gv[mj]);
      }
      n_p = near_triple;
    }
    double best_v = 0, ua = 0, ub = 0;
    std::size_t pa = 0, pb = 0;
    for (std::size_t p = 0; p < n_p; ++p) {
      const double gaa = g2_of(gm[p], gv[p]);
      for (std::size_t q = p + 1; q < n_p; ++q) {
        const double gbb = g2_of(gm[q], gv[q]);
        const double gab = 2 * gm[p] * gm[q] * inv_vb + gv[p] * gv[q];
        const double det = gaa * gbb - gab * gab;
        if (!(det > 0)) continue;
        const double wa = lb * (gbb * o[p] - gab * o[q]) / det;
        const double wb = lb * (gaa * o[q] - gab * o[p]) / det;
        if (!(wa > 0 && wb > 0)) continue;
        const double v = d2b - margin + 0.5 * (wa * o[p] + wb * o[q]);
        if (v > best_v) {
          best_v = v;
          pa = idx[p];
          pb = idx[q];
          ua = wa;
          ub = wb;
        }
      }
    }
    return best_v > 0 && dual_->never_low(start[pa], t) &&
           dual_->never_low(start[pb], t) &&
           dual_->beaten3(dual_->side(s, start[pa]), best[pa],
                          dual_->side(s, start[pb]), best[pb], to_x2, x2.f,
                          f_s, ua, ub);
  }

  // Appends the positions admitted at this end that can start a segment.
  void add(int first_new) {
    for (int p = first_new; p < next_start_; ++p) {
      if (pelt::can_start(best_cost_, p)) {
        cand_.push(p, best_cost_[p], sums_.sum_at(p), sums_.sq_at(p));
      }
    }
  }

  // Estimates, unless a non-finite value leaves them without a bound, with
  // the bounds of c per block of the list: the least lower bound (for the
  // least total in evaluate()), and the largest upper bound and the least
  // mark (for the pruning test and the drops at the next end). Returns the
  // upper bound of the least c.
  double screen(const EndTerms& t, int e) {
    const std::size_t n_cand = cand_.size();
    double* err = cand_.err.data();
    const bool estimates =
        use_estimates_ && is_finite(t.rss_err) && is_finite(max_best_);
    const double bound = estimates ? estimate_.end_bound(t) : open;
    const std::size_t n_blocks = (n_cand + block - 1) / block;
    blk_lo_.resize(n_blocks);
    blk_up_.resize(n_blocks);
    blk_kill_.resize(n_blocks);
    double hi = inf;
    for (std::size_t b = 0; b < n_blocks; ++b) {
      const std::size_t i0 = b * block;
      const std::size_t i1 = std::min(n_cand, i0 + block);
      BlockStats st;
      if (estimates) {
        st = estimate_(t, bound, e, i0, i1, &cand_);
      } else {
        for (std::size_t i = i0; i < i1; ++i) err[i] = open;
        st = pelt::block_stats(cand_, i0, i1);
      }
      blk_lo_[b] = st.lo;
      blk_up_[b] = st.up;
      blk_kill_[b] = st.kill;
      if (st.least_up < hi) hi = st.least_up;
    }
    return hi;
  }

  // The least total. A candidate whose lower bound exceeds reach has c
  // above hi by more than the rounding of adding the penalty at the
  // magnitude of the least c, so its total is strictly above the least; all
  // others, and those without an estimate, are evaluated exactly (their
  // bounds become exact, still within the block bounds). The scan is
  // ascending with a strict comparison: ties go to the smallest start.
  void evaluate(double hi, int e) {
    const std::size_t n_cand = cand_.size();
    const int* start = cand_.start.data();
    double* cost = cand_.cost.data();
    double* err = cand_.err.data();
    const std::size_t n_blocks = blk_lo_.size();
    const double reach =
        hi + 8 * u * (std::fabs(hi) + std::fabs(penalty_)) + tiny;
    double best = inf;
    int choice = 0;
    for (std::size_t b = 0; b < n_blocks; ++b) {
      if (blk_lo_[b] > reach) continue;
      const std::size_t i1 = std::min(n_cand, (b + 1) * block);
      for (std::size_t i = b * block; i < i1; ++i) {
        if (cost[i] - err[i] > reach) continue;  // false when err is open
        cost[i] = exact_cost(start[i], e);
        err[i] = 0;
        const double total = cost[i] + penalty_;
        if (total < best) {
          best = total;
          choice = start[i];
        }
      }
    }
    best_cost_[e] = best;
    last_change_[e] = choice;
    if (is_finite(best) && std::fabs(best) > max_best_) {
      max_best_ = std::fabs(best);
    }
    best_prev_ = best;
  }

  const Exact& exact_;
  const Estimate& estimate_;
  const double* series_;
  const int n_;
  const double* boundary_time_;
  const std::ptrdiff_t n_times_;
  const PeltSettings& settings_;
  const PeltHooks& hooks_;
  const double penalty_;
  const bool use_estimates_;
  pelt::DualPruning* dual_ = nullptr;
  std::vector<int>* admitted_ = nullptr;
  bool replay_ = false;
  bool aborted_ = false;
  unsigned long long draw_ = 0x9e3779b97f4a7c15ULL;  // the witnesses' draws
  int last_pass_ = 0;  // the end of the last dual pass

  const PrefixSums sums_;
  const double shift_;
  std::vector<double> best_cost_;
  std::vector<int> last_change_;

  Candidates cand_;
  std::vector<double> blk_lo_;
  std::vector<double> blk_up_;
  std::vector<int> blk_kill_;
  int next_start_ = 0;
  double best_prev_ = inf;  // F[e - 1]

  // Running magnitudes for the bounds.
  double max_abs_x_ = 0;
  double max_abs_sum_ = 0;
  double max_best_;
};

}  // namespace

std::vector<int> pelt_search(const double* series, std::ptrdiff_t n_obs,
                             const double* boundary_time,
                             std::ptrdiff_t n_times,
                             const PeltSettings& settings,
                             const PeltHooks& hooks) {
  // Positions run to n, so n + 1 must be a valid 32-bit size.
  if (n_obs >= INT_MAX) {
    throw std::length_error("cannot create std::vector larger than max_size()");
  }
  const int n = static_cast<int>(n_obs);
  // A series with huge values (outliers far beyond the noise, fill values)
  // that the double best costs below cannot resolve goes to the search that
  // keeps the costs by scale (pelt_exact.h says which).
  if (pelt::needs_scaled_search(series, n, boundary_time, n_times, settings)) {
    return pelt::scaled_search(
        series, n, settings, hooks, [&](int p) -> double {
          if (p < n_times) return boundary_time[p];
          if (hooks.time_out_of_range != nullptr) {
            hooks.time_out_of_range(hooks.context, p, n_times);
          }
          return std::numeric_limits<double>::quiet_NaN();
        });
  }
  if (settings.meanvar) {
    const MeanVarCost exact{static_cast<long double>(settings.var_floor)};
    const pelt::MeanVarEstimate estimate{settings.var_floor};
    using MeanVarSearch = Search<MeanVarCost, pelt::MeanVarEstimate>;
    MeanVarSearch search(exact, estimate, series, n, boundary_time, n_times,
                         settings, hooks);
    // The dual pruning where its guards hold (pelt_dual.h); should the
    // losses of its argument pass their budget, the plain search again,
    // with the admissions of the first run.
    pelt::DualPruning dual(search.sums(), series, n, settings.min_length,
                           settings.var_floor, settings.penalty);
    if (!dual.on()) return search.run();
    std::vector<int> admitted(static_cast<std::size_t>(n) + 1, -1);
    search.use_dual(&dual);
    search.record_admissions(&admitted, false);
    std::vector<int> changes = search.run();
    if (!search.aborted()) return changes;
    MeanVarSearch again(exact, estimate, series, n, boundary_time, n_times,
                        settings, hooks);
    again.record_admissions(&admitted, true);
    return again.run();
  }
  // The change-in-mean cost goes to the functional search wherever it
  // applies (finite series, non-decreasing times, ...); it returns what this
  // search returns.
  std::vector<int> changes;
  if (fpop_mean_search(series, n, boundary_time, n_times, settings, hooks,
                       &changes)) {
    return changes;
  }
  const MeanCost exact{static_cast<long double>(settings.sigma2)};
  const double inv_sigma2 = 1.0 / settings.sigma2;
  const pelt::MeanEstimate estimate{inv_sigma2, std::fabs(inv_sigma2)};
  return Search<MeanCost, pelt::MeanEstimate>(exact, estimate, series, n,
                                              boundary_time, n_times,
                                              settings, hooks)
      .run();
}

}  // namespace pellandro
