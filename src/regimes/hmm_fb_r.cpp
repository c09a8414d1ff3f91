// regimes_hmm_fb_cpp: the R-facing side of the forward-backward recursions.
// Checks the shapes once, allocates every matrix before any arithmetic, then
// hands plain pointers to the kernel.
#include <Rcpp.h>

#include <cstddef>
#include <limits>
#include <vector>

#include "entry/routines.h"
#include "regimes/hmm_fb.h"
#include "regimes/hmm_shapes.h"

Rcpp::List regimes_hmm_fb_cpp(Rcpp::NumericMatrix log_emission,
                              Rcpp::NumericMatrix log_transition,
                              Rcpp::NumericVector log_initial) {
  const int n_steps = log_emission.nrow();
  const int n_states = log_emission.ncol();
  pellandro::check_hmm_shapes(n_states, log_transition.nrow(),
                              log_transition.ncol(), log_initial.size());

  // The working matrix is an R vector so that R's memory accounting sees
  // it. It and gamma are written in full before they are read, so neither
  // is zero-filled first; xi accumulates and starts at zero.
  const R_xlen_t cells = static_cast<R_xlen_t>(n_steps) * n_states;
  Rcpp::NumericVector log_alpha(Rcpp::no_init(cells));
  Rcpp::NumericMatrix gamma(Rcpp::no_init(n_steps, n_states));
  Rcpp::NumericMatrix xi(n_states, n_states);
  std::vector<double> scratch(
      static_cast<std::size_t>(pellandro::hmm_fb_scratch_size(n_states)));

  double loglik;
  if (n_states > 0 && n_steps == 0) {
    // No observations: their probability is 1 under any model.
    loglik = 0.0;
  } else {
    loglik = pellandro::hmm_forward_backward(
        log_emission.begin(), n_steps, n_states, log_transition.begin(),
        log_transition.nrow(), log_initial.begin(), log_alpha.begin(),
        scratch.data(), gamma.begin(), xi.begin());
  }
  return Rcpp::List::create(Rcpp::Named("gamma") = gamma,
                            Rcpp::Named("xi") = xi,
                            Rcpp::Named("loglik") = loglik);
}
