// The segment costs of the change-point search in the extended precision
// that every decision of the search is taken in, from the length and the
// residual sum of squares of a segment (pelt_sums.h). Shared by the pruned
// search (pelt.cpp) and the functional search (pelt_fpop.cpp), so that both
// form bit-identical costs.
#ifndef PELLANDRO_REGIMES_PELT_COST_H
#define PELLANDRO_REGIMES_PELT_COST_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace pellandro {
namespace pelt {

// Exact segment costs from the length and the residual sum of squares,
// both in extended precision; rounded to double once, at the end.
struct MeanCost {
  long double sigma2;
  double exact(long double len, long double rss) const {
    (void)len;
    return static_cast<double>(rss / sigma2);
  }
};

struct MeanVarCost {
  long double var_floor;
  double exact(long double len, long double rss) const {
    const long double v_hat = rss / len;
    // A NaN floor leaves v_hat; a NaN v_hat stays NaN.
    const long double v = (var_floor > v_hat) ? var_floor : v_hat;
    return static_cast<double>(len * std::log(v));
  }
};

}  // namespace pelt
}  // namespace pellandro

#endif
