// Reference form of the change-point search for pelt_check.cpp: the same
// admission, pruning and walk as src/regimes/pelt.cpp, but with the
// extended-precision cost evaluated for every candidate at every end, over
// the same prefix sums (regimes/pelt_sums.h: shifted, compensated).
#include "regimes/pelt.h"
#include "regimes/pelt_sums.h"
namespace plain { using pellandro::PeltSettings; using pellandro::PeltHooks; }

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

// Names: F = best_cost, F[e] the least penalised cost of the first e
// observations (F[0] = -penalty, so that F[e] is the sum of the segment costs
// plus penalty per change point); C(s, e) the cost of segment [s, e);
// cand_cost[i] = F[s] + C(s, e) for the i-th candidate start s at end e.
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

namespace plain {
namespace {

// No mark: larger than every position, so `kill_at < next_start` alone
// tells that the marking end has been admitted.
const int no_kill = INT_MAX;

inline bool is_finite(double v) { return std::fabs(v) <= DBL_MAX; }

// Segment costs from the length and the residual sum of squares, both in
// extended precision; rounded to double once, at the end.
struct MeanCost {
  long double sigma2;
  double operator()(long double len, long double rss) const {
    (void)len;
    return static_cast<double>(rss / sigma2);
  }
};

struct MeanVarCost {
  long double var_floor;
  double operator()(long double len, long double rss) const {
    const long double v_hat = rss / len;
    // A NaN floor leaves v_hat; a NaN v_hat stays NaN.
    const long double v = (var_floor > v_hat) ? var_floor : v_hat;
    return static_cast<double>(len * std::log(v));
  }
};

// Drops the candidates whose marking end has been admitted (kill_at <
// next_start), fills cand_cost for the others, and returns their number and
// the strict minimum of cand_cost + penalty in best / choice (ascending
// scan: ties go to the smallest start; a NaN never wins).
template <class Cost>
std::size_t evaluate(const Cost& cost, int e, int next_start, int* cand,
                     int* kill_at, std::size_t n_cand,
                     const pellandro::PrefixSums& sums,
                     const double* best_cost, double penalty,
                     double* cand_cost, double* best_out, int* choice_out) {
  double best = std::numeric_limits<double>::infinity();
  int choice = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n_cand; ++i) {
    const int s = cand[i];
    const int k = kill_at[i];
    if (k < next_start) continue;
    cand[kept] = s;
    kill_at[kept] = k;
    const long double len = static_cast<long double>(e - s);
    const double c = cost(len, sums.rss(s, e, len)) + best_cost[s];
    cand_cost[kept] = c;
    ++kept;
    const double total = c + penalty;
    if (total < best) {
      best = total;
      choice = s;
    }
  }
  *best_out = best;
  *choice_out = choice;
  return kept;
}

}  // namespace

std::vector<int> plain_search(const double* series, std::ptrdiff_t n_obs,
                             const double* boundary_time,
                             std::ptrdiff_t n_times,
                             const PeltSettings& settings,
                             const PeltHooks& hooks) {
  // Positions run to n, so n + 1 must be a valid 32-bit size.
  if (n_obs >= INT_MAX) {
    throw std::length_error("cannot create std::vector larger than max_size()");
  }
  const int n = static_cast<int>(n_obs);
  const std::size_t n_pos = static_cast<std::size_t>(n) + 1;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();

  const pellandro::PrefixSums sums(series, n);

  std::vector<double> best_cost(n_pos, inf);
  best_cost[0] = -settings.penalty;
  std::vector<int> last_change(n_pos, 0);

  // Candidate starts (ascending), the end that beat each one (or no_kill),
  // and their costs at the current end.
  std::vector<int> cand;
  std::vector<int> kill_at;
  std::vector<double> cand_cost;
  int next_start = 0;

  auto time_at = [&](int p) -> double {
    if (p < n_times) return boundary_time[p];
    if (hooks.time_out_of_range != nullptr) {
      hooks.time_out_of_range(hooks.context, p, n_times);
    }
    return nan;
  };

  const MeanCost mean_cost{static_cast<long double>(settings.sigma2)};
  const MeanVarCost meanvar_cost{static_cast<long double>(settings.var_floor)};

  for (int e = 1; e <= n; ++e) {
    // Admission: the constraints are tested against the end at which a
    // position is admitted; one that fails is looked at again next end.
    int s = next_start;
    for (; s < e; ++s) {
      if (e - s < settings.min_length) break;
      const double t_end = time_at(e);
      const double t_start = time_at(s);
      if (!(t_end - t_start >= settings.min_duration)) break;
      if (s == 0 || is_finite(best_cost[s])) {
        cand.push_back(s);
        kill_at.push_back(no_kill);
      }
    }
    next_start = s;

    if (cand.empty()) continue;
    if (cand_cost.size() < cand.size()) cand_cost.resize(cand.size());

    double best;
    int choice;
    std::size_t n_cand;
    if (settings.meanvar) {
      n_cand = evaluate(meanvar_cost, e, next_start, cand.data(),
                        kill_at.data(), cand.size(), sums,
                        best_cost.data(), settings.penalty,
                        cand_cost.data(), &best, &choice);
    } else {
      n_cand = evaluate(mean_cost, e, next_start, cand.data(),
                        kill_at.data(), cand.size(), sums,
                        best_cost.data(), settings.penalty,
                        cand_cost.data(), &best, &choice);
    }
    best_cost[e] = best;
    last_change[e] = choice;

    // Pruning test, in place. The penalty is inside best; no other constant
    // enters it.
    const bool e_can_start = is_finite(best);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n_cand; ++i) {
      const double c = cand_cost[i];
      int k = kill_at[i];
      if (c <= best) {
        // survives
      } else if (c > best) {
        if (e_can_start && k == no_kill) k = e;
      } else {
        continue;  // NaN: every later segment from s contains the NaN
      }
      cand[kept] = cand[i];
      kill_at[kept] = k;
      ++kept;
    }
    cand.resize(kept);
    kill_at.resize(kept);

    if ((e & 1023) == 0 && hooks.check_interrupt != nullptr) {
      hooks.check_interrupt(hooks.context);
    }
  }

  std::vector<int> changes;
  if (is_finite(best_cost[n])) {
    for (int p = last_change[n]; p > 0; p = last_change[p]) {
      changes.push_back(p);
    }
  }
  return std::vector<int>(changes.rbegin(), changes.rend());
}

}  // namespace plain
