// regimes_viterbi_cpp: the R-facing side of Viterbi decoding. Checks the
// shapes once, then hands plain pointers to the kernel.
#include <Rcpp.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "entry/routines.h"
#include "regimes/hmm_shapes.h"
#include "regimes/viterbi.h"

Rcpp::IntegerVector regimes_viterbi_cpp(Rcpp::NumericMatrix log_emission,
                                        Rcpp::NumericMatrix log_transition,
                                        Rcpp::NumericVector log_initial) {
  const int n_steps = log_emission.nrow();
  const int n_states = log_emission.ncol();
  pellandro::check_hmm_shapes(n_states, log_transition.nrow(),
                              log_transition.ncol(), log_initial.size());
  if (n_steps == 0) return Rcpp::IntegerVector(0);
  if (n_states == 0) {
    throw std::invalid_argument(
        "log_emission has no columns: decoding needs at least one state");
  }

  const std::size_t K = static_cast<std::size_t>(n_states);
  std::vector<double> scores(2 * K);
  // int elements keep the buffer aligned for either back-pointer width.
  std::vector<int> back(
      pellandro::viterbi_back_bytes(n_steps, n_states) / sizeof(int) + 1);
  Rcpp::IntegerVector path(n_steps);
  pellandro::viterbi_decode(log_emission.begin(), n_steps, n_states,
                            log_transition.begin(), log_transition.nrow(),
                            log_initial.begin(), scores.data(), back.data(),
                            path.begin());
  return path;
}
