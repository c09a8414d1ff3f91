// spark_gls_cpp: the R-facing side of the interval model's evaluation. Hands
// the series to the kernel (profile.h), with the diagnostics written straight
// into their R vectors, and turns its record into the R list: LL_star, nu0
// and sig2, then with the diagnostics their eight vectors. A fit that cannot
// be formed is the list (-Inf, NA, NA), not an error.
#include <Rcpp.h>

#include <cstddef>

#include "entry/routines.h"
#include "intervalfit/profile.h"

namespace {

Rcpp::List failed_fit() {
  return Rcpp::List::create(Rcpp::Named("LL_star") = R_NegInf,
                            Rcpp::Named("nu0") = R_NaReal,
                            Rcpp::Named("sig2") = R_NaReal);
}

}  // namespace

Rcpp::List spark_gls_cpp(Rcpp::NumericVector rr, double kappa_p,
                         double kappa_s, double var_ratio, double noise_rate,
                         double gate_scale, double gate_power, double gate_cut,
                         bool return_states) {
  const pellandro::ProfileSettings settings{kappa_p,    kappa_s,    var_ratio,
                                            noise_rate, gate_scale, gate_power,
                                            gate_cut};
  const double* y = rr.begin();
  const std::size_t n = static_cast<std::size_t>(rr.size());
  if (!return_states) {
    const pellandro::ProfileFit fit = pellandro::profile_fit(y, n, settings);
    if (!fit.ok) return failed_fit();
    return Rcpp::List::create(Rcpp::Named("LL_star") = fit.ll_star,
                              Rcpp::Named("nu0") = fit.nu0,
                              Rcpp::Named("sig2") = fit.sig2);
  }

  // Every diagnostic vector has length n, so the kernel writes them through
  // plain pointers. They are not zero-filled first: the gates are written
  // before anything reads them, the others in full whenever the fit
  // succeeds, and a failed fit returns none of them.
  const int len = static_cast<int>(n);
  Rcpp::NumericVector x_p(Rcpp::no_init(len)), x_s(Rcpp::no_init(len)),
      x_p_var(Rcpp::no_init(len)), x_s_var(Rcpp::no_init(len)),
      implied_rr(Rcpp::no_init(len)), std_innov(Rcpp::no_init(len)),
      innov_diag(Rcpp::no_init(len)), gate_multiplier(Rcpp::no_init(len));
  const pellandro::ProfileDiagnostics diag{
      x_p.begin(),        x_s.begin(),       x_p_var.begin(),
      x_s_var.begin(),    implied_rr.begin(), std_innov.begin(),
      innov_diag.begin(), gate_multiplier.begin()};
  const pellandro::ProfileFit fit =
      pellandro::profile_fit(y, n, settings, diag);
  if (!fit.ok) return failed_fit();
  return Rcpp::List::create(
      Rcpp::Named("LL_star") = fit.ll_star, Rcpp::Named("nu0") = fit.nu0,
      Rcpp::Named("sig2") = fit.sig2, Rcpp::Named("X_p") = x_p,
      Rcpp::Named("X_s") = x_s, Rcpp::Named("X_p_var") = x_p_var,
      Rcpp::Named("X_s_var") = x_s_var, Rcpp::Named("implied_rr") = implied_rr,
      Rcpp::Named("std_innov") = std_innov,
      Rcpp::Named("innovations_diagnostic") = innov_diag,
      Rcpp::Named("gate_multiplier") = gate_multiplier);
}
