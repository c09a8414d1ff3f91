#include "regimes/pelt.h"

#include <algorithm>
#include <climits>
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

  // The dual test at end e - 1, the last with F known: each candidate s is
  // tested against a start drawn from those kept before it (x1) and the
  // latest candidate that no later segment from it can bring to the floor
  // (x2 > s); see pelt_dual.h. The draws are a fixed sequence, so the
  // search is deterministic (and any witnesses give the same result). Each
  // start is tested when its age t - s is a power of two from
  // `dual_min_age` and every `dual_stride` ends after, which only delays
  // its drop (by at most its age, or the stride). Younger starts are left
  // to the marks: with frequent changes most go that way, and testing them
  // cost more than the tests saved.
  void dual_prune(int e) {
    static constexpr int dual_stride = 128;
    static constexpr int dual_min_age = 64;
    const int t = e - 1;
    if (!is_finite(best_prev_)) return;
    const std::size_t m = cand_.size();
    int* start = cand_.start.data();
    // x2: from the end of the list, a few tries.
    std::size_t j2 = m;
    for (std::size_t tries = 0, j = m; j > 0 && tries < 8; --j, ++tries) {
      if (dual_->never_low(start[j - 1], t)) {
        j2 = j - 1;
        break;
      }
    }
    if (j2 == m) return;
    const int x2 = start[j2];
    const double f2 = cand_.best[j2];
    int x_min = x2;
    double f_min = f2;
    const int r = last_change_[static_cast<std::size_t>(t)];
    const int* hit = std::lower_bound(start, start + m, r);
    if (hit != start + m && *hit == r && dual_->never_low(r, t)) {
      x_min = r;
      f_min = cand_.best[static_cast<std::size_t>(hit - start)];
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const int s = start[i];
      const int age = t - s;
      const bool due = (age & (age - 1)) == 0 || (age % dual_stride) == 0;
      bool drop = false;
      if (s < x2 && s != x_min && age >= dual_min_age && due && dual_->spread(s, t)) {
        // x1: the start of the least total at t, then one drawn from those
        // kept before s.
        const pelt::DualPruning::Side to_x2 = dual_->side(s, x2);
        const double f_s = cand_.best[i];
        drop = dual_->beaten(dual_->side(s, x_min), f_s, f_min, to_x2, f2);
        if (!drop && kept > 0) {
          draw_ = draw_ * 6364136223846793005ULL + 1442695040888963407ULL;
          const std::size_t k = static_cast<std::size_t>(
              (draw_ >> 33) % static_cast<unsigned long long>(kept));
          if (start[k] != x_min && dual_->never_low(start[k], t)) {
            drop = dual_->beaten(dual_->side(s, start[k]), f_s,
                                 cand_.best[k], to_x2, f2);
          }
        }
        if (!drop && i + 1 < j2) {
          // and one drawn from those after s.
          draw_ = draw_ * 6364136223846793005ULL + 1442695040888963407ULL;
          const std::size_t k = i + 1 + static_cast<std::size_t>(
              (draw_ >> 33) % static_cast<unsigned long long>(j2 - i - 1));
          if (dual_->never_low(start[k], t)) {
            drop = dual_->beaten(dual_->side(s, start[k]), f_s,
                                 cand_.best[k], to_x2, f2);
          }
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
