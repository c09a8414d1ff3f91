// Baseline for the Viterbi benchmark: the bare max-plus recursion over the
// same column-major arrays, with no back-pointers and no path, so it is a
// floor for the arithmetic and memory traffic of decoding.
#include <Rcpp.h>

// [[Rcpp::export]]
double maxplus_floor(Rcpp::NumericMatrix le, Rcpp::NumericMatrix lt,
                     Rcpp::NumericVector li) {
  const std::ptrdiff_t T = le.nrow(), K = le.ncol(), tr = lt.nrow();
  const double* e = le.begin();
  const double* a = lt.begin();
  std::vector<double> prev(K), cur(K);
  for (std::ptrdiff_t k = 0; k < K; ++k) prev[k] = li[k] + e[k * T];
  for (std::ptrdiff_t t = 1; t < T; ++t) {
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      double best = -INFINITY;
      for (std::ptrdiff_t k = 0; k < K; ++k) {
        const double c = a[k + j * tr] + prev[k];
        if (c > best) best = c;
      }
      cur[j] = best + e[t + j * T];
    }
    prev.swap(cur);
  }
  double best = -INFINITY;
  for (std::ptrdiff_t k = 0; k < K; ++k) if (prev[k] > best) best = prev[k];
  return best;
}
