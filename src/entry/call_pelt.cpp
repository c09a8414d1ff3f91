// .Call wrapper of regimes_pelt_cpp; the pattern is that of call_viterbi.cpp.
#include <Rcpp.h>

#include "entry/routines.h"

extern "C" SEXP _Pellandro_regimes_pelt_cpp(SEXP series_sexp,
                                            SEXP boundary_time_sexp,
                                            SEXP min_duration_sexp,
                                            SEXP min_length_sexp,
                                            SEXP penalty_sexp,
                                            SEXP meanvar_sexp,
                                            SEXP sigma2_sexp,
                                            SEXP var_floor_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  // Each scalar must have length one; a var_floor of length 0 or 2 throws here, before any other
  // argument is looked at.
  double var_floor = Rcpp::as<double>(var_floor_sexp);
  double sigma2 = Rcpp::as<double>(sigma2_sexp);
  int meanvar = Rcpp::as<int>(meanvar_sexp);
  double penalty = Rcpp::as<double>(penalty_sexp);
  // A double is coerced by truncation, so 2.9 arrives as 2.
  int min_length = Rcpp::as<int>(min_length_sexp);
  double min_duration = Rcpp::as<double>(min_duration_sexp);
  Rcpp::NumericVector boundary_time(boundary_time_sexp);
  // A double vector is wrapped without a copy, so a write through series would reach R's own
  // object; an integer vector is first coerced into a new one.
  Rcpp::NumericVector series(series_sexp);
  result = regimes_pelt_cpp(series, boundary_time, min_duration, min_length,
                            penalty, meanvar, sigma2, var_floor);
  return result;
  END_RCPP
}
