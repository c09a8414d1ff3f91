// .Call wrapper of regimes_hmm_fb_cpp (the pattern is described in
// call_viterbi.cpp).
#include <Rcpp.h>

#include "entry/routines.h"

extern "C" SEXP _Pellandro_regimes_hmm_fb_cpp(SEXP log_emission_sexp,
                                              SEXP log_transition_sexp,
                                              SEXP log_initial_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::NumericVector log_initial(log_initial_sexp);
  Rcpp::NumericMatrix log_transition(log_transition_sexp);
  // Converted after the other two, so when both matrices are bad the caller sees the error for
  // log_transition.
  Rcpp::NumericMatrix log_emission(log_emission_sexp);
  result = regimes_hmm_fb_cpp(log_emission, log_transition, log_initial);
  // The SEXP is taken out before rng_scope's destructor runs, with result still protecting it.
  return result;
  END_RCPP
}
