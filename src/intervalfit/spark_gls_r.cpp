// spark_gls_cpp: the R-facing side of the interval model's evaluation. Hands
// the series to the kernel (profile.h) and turns its record into the R list:
// LL_star, nu0 and sig2, then with the diagnostics their eight vectors. A
// fit that cannot be formed is the list (-Inf, NA, NA), not an error.
#include <Rcpp.h>

#include <cstddef>
#include <vector>

#include "entry/routines.h"
#include "intervalfit/profile.h"

namespace {

Rcpp::NumericVector as_r(const std::vector<double>& v) {
  return Rcpp::NumericVector(v.begin(), v.end());
}

}  // namespace

Rcpp::List spark_gls_cpp(Rcpp::NumericVector rr, double kappa_p,
                         double kappa_s, double var_ratio, double noise_rate,
                         double gate_scale, double gate_power, double gate_cut,
                         bool return_states) {
  const pellandro::ProfileSettings settings{kappa_p,    kappa_s,    var_ratio,
                                            noise_rate, gate_scale, gate_power,
                                            gate_cut};
  const pellandro::ProfileFit fit = pellandro::profile_fit(
      rr.begin(), static_cast<std::size_t>(rr.size()), settings,
      return_states);
  if (!fit.ok) {
    return Rcpp::List::create(Rcpp::Named("LL_star") = R_NegInf,
                              Rcpp::Named("nu0") = R_NaReal,
                              Rcpp::Named("sig2") = R_NaReal);
  }
  if (!return_states) {
    return Rcpp::List::create(Rcpp::Named("LL_star") = fit.ll_star,
                              Rcpp::Named("nu0") = fit.nu0,
                              Rcpp::Named("sig2") = fit.sig2);
  }
  return Rcpp::List::create(
      Rcpp::Named("LL_star") = fit.ll_star, Rcpp::Named("nu0") = fit.nu0,
      Rcpp::Named("sig2") = fit.sig2, Rcpp::Named("X_p") = as_r(fit.x_p),
      Rcpp::Named("X_s") = as_r(fit.x_s),
      Rcpp::Named("X_p_var") = as_r(fit.x_p_var),
      Rcpp::Named("X_s_var") = as_r(fit.x_s_var),
      Rcpp::Named("implied_rr") = as_r(fit.implied_rr),
      Rcpp::Named("std_innov") = as_r(fit.std_innov),
      Rcpp::Named("innovations_diagnostic") =
          as_r(fit.innovations_diagnostic),
      Rcpp::Named("gate_multiplier") = as_r(fit.gate_multiplier));
}
