// Change-in-mean search by functional pruning: the same result as the
// pruned search of pelt.cpp, at near-linear cost when changes are rare.
#ifndef PELLANDRO_REGIMES_PELT_FPOP_H
#define PELLANDRO_REGIMES_PELT_FPOP_H

#include <cstddef>
#include <vector>

#include "regimes/pelt.h"

namespace pellandro {

// Runs the change-in-mean search by functional pruning when it applies and
// returns true with the change points in *changes; returns false, having
// done nothing (no hook called), when it does not apply: the mean-and-
// variance cost, a non-finite or too large observation, boundary_time
// shorter than n_obs + 1, decreasing or non-finite, a NaN min_duration, a
// negative or non-finite penalty, sigma2 not a positive number of ordinary
// size, or prefix sums whose rounding bound is too large for the functional
// sets to prune (sums far from zero, or after a huge value). The caller
// then runs the pruned search. n_obs fits an int.
bool fpop_mean_search(const double* series, int n_obs,
                      const double* boundary_time, std::ptrdiff_t n_times,
                      const PeltSettings& settings, const PeltHooks& hooks,
                      std::vector<int>* changes);

}  // namespace pellandro

#endif
