// The segment costs of the change-point search in the extended precision
// that every decision of the search is taken in: the prefix sums of the
// series and of its squares, and the cost of one segment [s, e) from them.
// Shared by the pruned search (pelt.cpp) and the functional search
// (pelt_fpop.cpp), so that both form bit-identical costs.
#ifndef PELLANDRO_REGIMES_PELT_COST_H
#define PELLANDRO_REGIMES_PELT_COST_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace pellandro {
namespace pelt {

// cum_sum[k] = x[0] + ... + x[k-1], cum_sq[k] = x[0]^2 + ... + x[k-1]^2,
// each term widened to long double before it is squared and added.
struct PrefixSums {
  std::vector<long double> sum;
  std::vector<long double> sq;

  PrefixSums(const double* series, int n)
      : sum(static_cast<std::size_t>(n) + 1, 0.0L),
        sq(static_cast<std::size_t>(n) + 1, 0.0L) {
    for (int k = 0; k < n; ++k) {
      const long double x = series[k];
      sum[k + 1] = sum[k] + x;
      sq[k + 1] = sq[k] + x * x;
    }
  }

  // The residual sum of squares of segment [s, e) about its mean, clamped
  // at 0 (a NaN stays NaN).
  long double rss(int s, int e) const {
    const long double len = static_cast<long double>(e - s);
    const long double sm = sum[e] - sum[s];
    const long double q = sq[e] - sq[s];
    long double r = q - sm * sm / len;
    if (r < 0) r = 0;
    return r;
  }
};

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
