// .Call wrapper of regimes_viterbi_cpp.
//
// Every wrapper has the same shape: BEGIN_RCPP caches the `stop` symbol in a
// function-local static and opens the try block; END_RCPP turns an interrupt
// into R's interrupt, resumes an intercepted R unwind, and signals every other
// exception as an R condition through base R's stop(). The result holder is
// declared before the random-number scope so that the scope is left while the
// result is still protected. Arguments are converted last to first in
// separate statements: with several bad arguments the error is that of the
// highest position, whatever order a compiler gives to function arguments.
#include <Rcpp.h>

#include "entry/routines.h"

extern "C" SEXP _Pellandro_regimes_viterbi_cpp(SEXP log_emission_sexp,
                                               SEXP log_transition_sexp,
                                               SEXP log_initial_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::NumericVector log_initial(log_initial_sexp);
  Rcpp::NumericMatrix log_transition(log_transition_sexp);
  Rcpp::NumericMatrix log_emission(log_emission_sexp);
  result = regimes_viterbi_cpp(log_emission, log_transition, log_initial);
  return result;
  END_RCPP
}
