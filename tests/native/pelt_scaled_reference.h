// References over the costs by scale of src/regimes/pelt_exact.h, for the
// series with huge values that the search hands to it, shared by
// pelt_check.cpp and pelt_fpop_check.cpp (whose own references keep their
// best costs in double and cannot judge those series). Times must not
// decrease and boundary_time must hold n + 1 entries.
#ifndef PELLANDRO_TESTS_PELT_SCALED_REFERENCE_H
#define PELLANDRO_TESTS_PELT_SCALED_REFERENCE_H

#include <cmath>
#include <vector>

#include "regimes/pelt.h"
#include "regimes/pelt_exact.h"

// Optimal partitioning over every admissible segmentation, no pruning, with
// the costs and comparisons of pelt_exact.h; ties to the smallest start.
// For non-decreasing times (all this check makes).
inline std::vector<int> scaled_exhaustive(const std::vector<double>& x,
                                          const std::vector<double>& bt,
                                          const pellandro::PeltSettings& st) {
  using namespace pellandro::pelt;
  const int n = static_cast<int>(x.size());
  const ScaledCosts cost(x.data(), n, st);
  std::vector<Scaled> best(n + 1);
  std::vector<double> finite(n + 1, INFINITY);
  std::vector<int> last(n + 1, 0);
  best[0] = Scaled{0, 0, -static_cast<long double>(st.penalty)};
  finite[0] = 0;
  const Scaled pen{0, 0, static_cast<long double>(st.penalty)};
  const int ml = st.min_length < 1 ? 1 : st.min_length;
  for (int e = 1; e <= n; ++e) {
    bool have = false;
    for (int s = 0; s < e; ++s) {
      if (e - s < ml || !(bt[e] - bt[s] >= st.min_duration)) continue;
      if (s > 0 && !is_finite(finite[s])) continue;
      const Scaled total = best[s] + cost(s, e) + pen;
      if (!finite_scaled(total)) continue;
      if (!have || difference(total, best[e]) < 0) {
        have = true;
        best[e] = total;
        last[e] = s;
      }
    }
    if (have) finite[e] = 0;
  }
  return change_points(finite, last, n);
}

// The same, with the pruning of the search (a start whose cost exceeds F[e]
// marked with e and dropped once e is admitted), for the mean-and-variance
// cost: under its floor that cost is not superadditive, and the pruning
// (like that of the reference) can then miss the exhaustive optimum.
inline std::vector<int> scaled_pruned(const std::vector<double>& x,
                                      const std::vector<double>& bt,
                                      const pellandro::PeltSettings& st) {
  using namespace pellandro::pelt;
  const int n = static_cast<int>(x.size());
  const ScaledCosts cost(x.data(), n, st);
  std::vector<Scaled> best(n + 1);
  std::vector<double> finite(n + 1, INFINITY);
  std::vector<int> last(n + 1, 0);
  best[0] = Scaled{0, 0, -static_cast<long double>(st.penalty)};
  finite[0] = 0;
  const Scaled pen{0, 0, static_cast<long double>(st.penalty)};
  const int ml = st.min_length < 1 ? 1 : st.min_length;
  std::vector<int> mark(n + 1, -1);  // -1: a candidate, unmarked; n + 1: gone
  int admitted = 0;                  // positions 0 .. admitted - 1
  for (int e = 1; e <= n; ++e) {
    while (admitted < e && e - admitted >= ml &&
           bt[e] - bt[admitted] >= st.min_duration) {
      ++admitted;
    }
    bool have = false;
    std::vector<Scaled> c(e);
    for (int s = 0; s < admitted; ++s) {
      if (mark[s] > n || (mark[s] >= 0 && mark[s] < admitted)) continue;
      if (s > 0 && !is_finite(finite[s])) continue;
      c[s] = best[s] + cost(s, e);
      const Scaled total = c[s] + pen;
      if (!finite_scaled(total)) continue;
      if (!have || difference(total, best[e]) < 0) {
        have = true;
        best[e] = total;
        last[e] = s;
      }
    }
    if (!have) continue;
    finite[e] = 0;
    for (int s = 0; s < admitted; ++s) {
      if (mark[s] == -1 && (s == 0 || is_finite(finite[s])) &&
          difference(c[s], best[e]) > 0) {
        mark[s] = e;
      }
    }
  }
  return change_points(finite, last, n);
}

#endif
