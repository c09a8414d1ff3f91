// Penalised change-point search with PELT pruning, over plain arrays (no R
// headers).
//
// Positions p = 0 .. n are boundaries between observations (p observations
// lie before p). A segment [s, e) holds observations s .. e-1; its length is
// e - s and its time span boundary_time[e] - boundary_time[s]. The search
// minimises the sum of segment costs plus `penalty` per segment beyond the
// first, over the segmentations whose segments have at least `min_length`
// observations and span at least `min_duration`.
#ifndef PELLANDRO_REGIMES_PELT_H
#define PELLANDRO_REGIMES_PELT_H

#include <cstddef>
#include <vector>

namespace pellandro {

struct PeltSettings {
  double min_duration;  // minimum time span of a segment
  int min_length;       // minimum number of observations; <= 1 acts as 1
  double penalty;       // cost charged per segment
  bool meanvar;         // false: change in mean, true: in mean and variance
  double sigma2;        // known variance of the mean cost
  double var_floor;     // lower bound on the variance of the meanvar cost
};

// Services of the caller. Both may throw; the search then releases its
// storage and lets the exception through.
struct PeltHooks {
  // Called every 1024 end positions while candidates remain.
  void (*check_interrupt)(void* context);
  // Called for each read of boundary_time at an index at or beyond its
  // length (n_times); the read then yields NaN.
  void (*time_out_of_range)(void* context, std::ptrdiff_t index,
                            std::ptrdiff_t size);
  void* context;
};

// Returns the change points (the positions at which a segment begins other
// than 0) in ascending order; empty when the best segmentation is a single
// segment or when no admissible segmentation exists. boundary_time should
// hold n_obs + 1 entries; entries beyond n_obs are never read.
// Throws std::length_error when n_obs + 1 does not fit a 32-bit int.
std::vector<int> pelt_search(const double* series, std::ptrdiff_t n_obs,
                             const double* boundary_time,
                             std::ptrdiff_t n_times,
                             const PeltSettings& settings,
                             const PeltHooks& hooks);

}  // namespace pellandro

#endif
