// The steps that the pruned search (pelt.cpp) and the functional search
// (pelt_fpop.cpp) take alike, so that both admit the same starts and return
// the same change points from the same records (no R headers). Names as in
// pelt.cpp: F = best_cost, last_change[e] the start of the last segment of
// the best segmentation of the first e observations.
#ifndef PELLANDRO_REGIMES_PELT_STEPS_H
#define PELLANDRO_REGIMES_PELT_STEPS_H

#include <vector>

#include "regimes/pelt.h"
#include "regimes/pelt_rounding.h"

namespace pellandro {
namespace pelt {

// Admission at end e: the positions from next_start on, in ascending order,
// up to the first that the constraints do not yet allow as the start of a
// segment ending at e (e - s >= min_length and time_at(e) - time_at(s) >=
// min_duration); one that fails is looked at again next end. Returns the
// new next_start: the positions next_start .. result - 1 are admitted now.
// time_at(p) gives boundary_time[p]; it is read for e and then for s at
// every position tested, in that order.
template <class TimeAt>
int admit_through(int next_start, int e, const PeltSettings& settings,
                  TimeAt time_at) {
  int s = next_start;
  for (; s < e; ++s) {
    if (e - s < settings.min_length) break;
    const double t_end = time_at(e);
    const double t_start = time_at(s);
    if (!(t_end - t_start >= settings.min_duration)) break;
  }
  return s;
}

// Whether an admitted position p becomes a start: one whose F is not finite
// is passed over for good (position 0 is always taken).
inline bool can_start(const std::vector<double>& best_cost, int p) {
  return p == 0 || is_finite(best_cost[p]);
}

// The caller's interrupt check, every 1024 end positions.
inline void poll_interrupt(const PeltHooks& hooks, int e) {
  if ((e & 1023) == 0 && hooks.check_interrupt != nullptr) {
    hooks.check_interrupt(hooks.context);
  }
}

// The change points of the best segmentation of the first n observations,
// ascending, by the walk back through last_change; empty when F[n] is not
// finite.
inline std::vector<int> change_points(const std::vector<double>& best_cost,
                                      const std::vector<int>& last_change,
                                      int n) {
  std::vector<int> changes;
  if (is_finite(best_cost[n])) {
    for (int p = last_change[n]; p > 0; p = last_change[p]) {
      changes.push_back(p);
    }
  }
  return std::vector<int>(changes.rbegin(), changes.rend());
}

}  // namespace pelt
}  // namespace pellandro

#endif
