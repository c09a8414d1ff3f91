// .Call wrapper of spark_gls_cpp; same shape as every other wrapper (see
// call_viterbi.cpp).
#include <Rcpp.h>

#include "entry/routines.h"

extern "C" SEXP _Pellandro_spark_gls_cpp(SEXP rr_sexp, SEXP kappa_p_sexp,
                                         SEXP kappa_s_sexp, SEXP var_ratio_sexp,
                                         SEXP noise_rate_sexp,
                                         SEXP gate_scale_sexp,
                                         SEXP gate_power_sexp,
                                         SEXP gate_cut_sexp,
                                         SEXP return_states_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  // R's logical has three values and bool two: NA is stored as a nonzero integer, so it arrives as
  // true.
  bool return_states = Rcpp::as<bool>(return_states_sexp);
  double gate_cut = Rcpp::as<double>(gate_cut_sexp);
  double gate_power = Rcpp::as<double>(gate_power_sexp);
  double gate_scale = Rcpp::as<double>(gate_scale_sexp);
  double noise_rate = Rcpp::as<double>(noise_rate_sexp);
  double var_ratio = Rcpp::as<double>(var_ratio_sexp);
  double kappa_s = Rcpp::as<double>(kappa_s_sexp);
  double kappa_p = Rcpp::as<double>(kappa_p_sexp);
  Rcpp::NumericVector rr(rr_sexp);
  // The seven arguments from kappa_p to gate_cut are all doubles, so two of them swapped here
  // would still compile. Their order has to follow the declaration in routines.h, which is the
  // reverse of the conversions above.
  result = spark_gls_cpp(rr, kappa_p, kappa_s, var_ratio, noise_rate,
                         gate_scale, gate_power, gate_cut, return_states);
  return result;
  END_RCPP
}
