// The working records of the change-point search (pelt.cpp): the candidate
// lists, what an end contributes to every estimate, and the bounds over a
// block of candidates; the rounding constants that the estimates
// (pelt_estimates.h) and their vector lanes (pelt_lanes.h) read come with
// it, from pelt_rounding.h. Names as in pelt.cpp: F = best_cost, C(s, e)
// the cost of segment [s, e), and c = F[s] + C(s, e) the candidate cost of
// start s at end e.
#ifndef PELLANDRO_REGIMES_PELT_CANDIDATES_H
#define PELLANDRO_REGIMES_PELT_CANDIDATES_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "regimes/pelt_rounding.h"

namespace pellandro {
namespace pelt {

// No mark: larger than every position, so `kill_at < next_start` alone
// tells that the marking end has been admitted.
const int no_kill = INT_MAX;

// The error bound of a value that decides nothing: the exact c is needed.
const double open = std::numeric_limits<double>::infinity();

// The candidate lists, one entry per candidate start, ascending. Beside the
// start and its mark each entry keeps F[s] and the prefix sums at s rounded
// to double, so that the estimates read contiguous memory; `cost` and `err`
// hold c at the last evaluated end and the bound on its error (0 when
// exact, `open` when unknown).
struct Candidates {
  std::vector<int> start;
  std::vector<int> kill_at;
  std::vector<double> best;
  std::vector<double> sum;
  std::vector<double> sq;
  std::vector<double> cost;
  std::vector<double> err;

  std::size_t size() const { return start.size(); }
  void push(int s, double f, double sm, double q) {
    start.push_back(s);
    kill_at.push_back(no_kill);
    best.push_back(f);
    sum.push_back(sm);
    sq.push_back(q);
    cost.push_back(0);
    err.push_back(open);
  }
  void move(std::size_t to, std::size_t from) {
    start[to] = start[from];
    best[to] = best[from];
    sum[to] = sum[from];
    sq[to] = sq[from];
  }
  void truncate(std::size_t n) {
    start.resize(n);
    kill_at.resize(n);
    best.resize(n);
    sum.resize(n);
    sq.resize(n);
    cost.resize(n);
    err.resize(n);
  }
};

// Plain pointers to the arrays of a candidate list, for the loops of the
// estimates and their lanes.
struct CandidateArrays {
  const int* start;
  const int* kill_at;
  const double* best;
  const double* sum;
  const double* sq;
  double* cost;
  double* err;

  explicit CandidateArrays(Candidates* cand)
      : start(cand->start.data()),
        kill_at(cand->kill_at.data()),
        best(cand->best.data()),
        sum(cand->sum.data()),
        sq(cand->sq.data()),
        cost(cand->cost.data()),
        err(cand->err.data()) {}
};

// What an end contributes to every estimate: the rounded prefix sums at e
// (A, B), a bound on the error of the estimated rss of every segment ending
// at e (rss_bound() in pelt_estimates.h), and max |F[s]| over the
// candidates.
struct EndTerms {
  double sum_e;
  double sq_e;
  double rss_err;
  double max_best;
};

// The constants of the mean-and-variance bound at one end, shared by every
// candidate (MeanVarEstimate::terms() in pelt_estimates.h).
struct MeanVarTerms {
  double k_vhat, k_rss, k_tiny, k_len, k_cost, k_best;
};

// Bounds over one block of consecutive candidates: the least lower bound
// and the least and largest upper bound of c, and the least mark. A
// candidate without an estimate counts as -inf / +inf.
struct BlockStats {
  double lo;
  double least_up;
  double up;
  int kill;
};

// Merges one candidate into the bounds of its block: c within err of cost,
// or without an estimate when err is open.
inline void add_to_stats(double cost, double err, int kill, BlockStats* st) {
  const double inf = std::numeric_limits<double>::infinity();
  const double c_lo = (err == open) ? -inf : cost - err;
  const double c_up = (err == open) ? inf : cost + err;
  if (c_lo < st->lo) st->lo = c_lo;
  if (c_up < st->least_up) st->least_up = c_up;
  if (c_up > st->up) st->up = c_up;
  if (kill < st->kill) st->kill = kill;
}

inline BlockStats block_stats(const Candidates& cand, std::size_t i0,
                              std::size_t i1) {
  const double inf = std::numeric_limits<double>::infinity();
  BlockStats st{inf, inf, -inf, no_kill};
  for (std::size_t i = i0; i < i1; ++i) {
    add_to_stats(cand.cost[i], cand.err[i], cand.kill_at[i], &st);
  }
  return st;
}

}  // namespace pelt
}  // namespace pellandro

#endif
