// Prototypes of the computations that R reaches through .Call, and of their
// wrappers. The wrappers and the routine table in init.cpp are the only code
// that knows the .Call names.
#ifndef PELLANDRO_ENTRY_ROUTINES_H
#define PELLANDRO_ENTRY_ROUTINES_H

#include <Rcpp.h>

Rcpp::List regimes_hmm_fb_cpp(Rcpp::NumericMatrix log_emission,
                              Rcpp::NumericMatrix log_transition,
                              Rcpp::NumericVector log_initial);

Rcpp::IntegerVector regimes_viterbi_cpp(Rcpp::NumericMatrix log_emission,
                                        Rcpp::NumericMatrix log_transition,
                                        Rcpp::NumericVector log_initial);

extern "C" {
SEXP _Pellandro_regimes_hmm_fb_cpp(SEXP log_emission, SEXP log_transition,
                                   SEXP log_initial);
SEXP _Pellandro_regimes_viterbi_cpp(SEXP log_emission, SEXP log_transition,
                                    SEXP log_initial);
}

#endif
