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

// Prefix sums of the series and of its squares in extended precision,
// each term widened to long double before it is squared and added: the
// sums the pruned search of pelt.cpp forms.
class PrefixSums {
 public:
  PrefixSums(const double* series, int n)
      : sum_(static_cast<std::size_t>(n) + 1, 0.0L),
        sq_(static_cast<std::size_t>(n) + 1, 0.0L) {
    for (int k = 0; k < n; ++k) {
      const long double x = series[k];
      sum_[k + 1] = sum_[k] + x;
      sq_[k + 1] = sq_[k] + x * x;
    }
  }

  // The constant taken from every observation before summing (none).
  double shift() const { return 0; }
  // Prefix sums of the first p observations, rounded to double.
  double sum_at(int p) const { return static_cast<double>(sum_[p]); }
  double sq_at(int p) const { return static_cast<double>(sq_[p]); }
  // Sum of the segment [s, e).
  long double sum(int s, int e) const { return sum_[e] - sum_[s]; }

  // The residual sum of squares of segment [s, e) about its mean, clamped
  // at 0 (a NaN stays NaN), with the length as long double.
  long double rss(int s, int e, long double len) const {
    const long double sm = sum_[e] - sum_[s];
    long double r = (sq_[e] - sq_[s]) - sm * sm / len;
    if (r < 0) r = 0;
    return r;
  }

 private:
  std::vector<long double> sum_;
  std::vector<long double> sq_;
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
