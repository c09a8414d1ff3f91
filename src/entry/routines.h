// Prototypes of the computations that R reaches through .Call, and of their
// wrappers. The wrappers and the routine table in init.cpp are the only code
// that knows the .Call names.
#ifndef PELLANDRO_ENTRY_ROUTINES_H
#define PELLANDRO_ENTRY_ROUTINES_H

#include <Rcpp.h>

// These four have C++ linkage, so parameter types are part of the symbol: a definition whose types
// differ from its declaration here fails at link or load time instead of being called with wrong
// arguments.
Rcpp::IntegerVector regimes_pelt_cpp(Rcpp::NumericVector series,
                                     Rcpp::NumericVector boundary_time,
                                     double min_duration, int min_length,
                                     double penalty, int meanvar,
                                     double sigma2, double var_floor);

Rcpp::List regimes_hmm_fb_cpp(Rcpp::NumericMatrix log_emission,
                              Rcpp::NumericMatrix log_transition,
                              Rcpp::NumericVector log_initial);

// Takes the same three types in the same order as regimes_hmm_fb_cpp, and both results fit the
// wrappers' RObject holder, so the compiler would not notice one being called for the other.
Rcpp::IntegerVector regimes_viterbi_cpp(Rcpp::NumericMatrix log_emission,
                                        Rcpp::NumericMatrix log_transition,
                                        Rcpp::NumericVector log_initial);

Rcpp::List spark_gls_cpp(Rcpp::NumericVector rr, double kappa_p,
                         double kappa_s, double var_ratio, double noise_rate,
                         double gate_scale, double gate_power, double gate_cut,
                         bool return_states);

extern "C" {
// With C linkage the symbol is the bare name that init.cpp registers. The table casts each pointer
// to DL_FUNC, so the compiler cannot check its argument count: adding a parameter here means
// changing the 8 there too.
SEXP _Pellandro_regimes_pelt_cpp(SEXP series, SEXP boundary_time,
                                 SEXP min_duration, SEXP min_length,
                                 SEXP penalty, SEXP meanvar, SEXP sigma2,
                                 SEXP var_floor);
SEXP _Pellandro_regimes_hmm_fb_cpp(SEXP log_emission, SEXP log_transition,
                                   SEXP log_initial);
SEXP _Pellandro_regimes_viterbi_cpp(SEXP log_emission, SEXP log_transition,
                                    SEXP log_initial);
// Nine SEXPs, matching the 9 in the table.
SEXP _Pellandro_spark_gls_cpp(SEXP rr, SEXP kappa_p, SEXP kappa_s,
                              SEXP var_ratio, SEXP noise_rate, SEXP gate_scale,
                              SEXP gate_power, SEXP gate_cut,
                              SEXP return_states);
}

#endif
