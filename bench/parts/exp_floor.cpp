// Baseline for the forward-backward benchmark: a loop that makes a given
// number of exp() calls and nothing else of note. The arguments cycle
// through the values of x so that no call can be hoisted or folded.
#include <Rcpp.h>

#include <cmath>

// [[Rcpp::export]]
double exp_floor(Rcpp::NumericVector x, double n_calls) {
  const double* v = x.begin();
  const R_xlen_t len = x.size();
  const long long n = static_cast<long long>(n_calls);
  double s = 0.0;
  R_xlen_t j = 0;
  for (long long c = 0; c < n; ++c) {
    s += std::exp(v[j]);
    if (++j == len) j = 0;
  }
  return s;
}

// The same exp() calls plus a given number of log() calls, the other
// transcendental the recursions need (one per log-sum-exp), on arguments
// cycling through y (which should lie where the log-sum-exp sums lie, in
// [1, K]: the cost of log() depends on how close its argument is to 1).
// [[Rcpp::export]]
double exp_log_floor(Rcpp::NumericVector x, double n_exp,
                     Rcpp::NumericVector y, double n_log) {
  const double* w = y.begin();
  const R_xlen_t len = y.size();
  double s = exp_floor(x, n_exp);
  const long long n = static_cast<long long>(n_log);
  R_xlen_t j = 0;
  for (long long c = 0; c < n; ++c) {
    s += std::log(w[j]);
    if (++j == len) j = 0;
  }
  return s;
}
