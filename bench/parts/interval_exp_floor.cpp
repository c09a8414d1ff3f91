// The floor of one interval-fit pass: per interval the model needs exp(-x)
// and exp(-2x) for each of its two components, with x = rate * interval
// length. This loop makes exactly those calls and nothing else, and sums the
// results so that the compiler cannot drop them.
#include <Rcpp.h>

#include <cmath>

// [[Rcpp::export]]
double interval_exp_floor(Rcpp::NumericVector rr, double kappa_p, double kappa_s) {
  const double* y = rr.begin();
  const R_xlen_t n = rr.size();
  double acc = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double xp = kappa_p * y[i];
    const double xs = kappa_s * y[i];
    acc += std::exp(-xp) + std::exp(-2 * xp) + std::exp(-xs) + std::exp(-2 * xs);
  }
  return acc;
}
