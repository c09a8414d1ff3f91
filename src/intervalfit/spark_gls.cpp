// spark_gls_cpp: one evaluation of the interval state-space model for one
// parameter set. Gate multipliers from the series, one filter pass, then nu0
// and sig2 concentrated out of the Gaussian likelihood of the admitted
// intervals. A fit that cannot be formed is reported in the result, not as an
// error.
#include <Rcpp.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "entry/routines.h"
#include "intervalfit/filter_pass.h"
#include "intervalfit/gate.h"

namespace {

constexpr double kSig2Floor = 1e-12;

inline bool is_finite(double v) {
  return std::fabs(v) <= std::numeric_limits<double>::max();
}

Rcpp::List failed_fit() {
  return Rcpp::List::create(Rcpp::Named("LL_star") = R_NegInf,
                            Rcpp::Named("nu0") = R_NaReal,
                            Rcpp::Named("sig2") = R_NaReal);
}

struct Scalars {
  double ll_star;
  double sig2;
};

// sig2 and LL_star from S = sum of innov^2/F and SL = sum of log F over the
// n_used admitted intervals.
Scalars fit_scalars(double S, double SL, std::size_t n_used) {
  const double n_used_d = static_cast<double>(n_used);
  const double ratio = S / n_used_d;
  const double sig2 = kSig2Floor > ratio ? kSig2Floor : ratio;
  return {SL * -0.5 - (n_used_d * 0.5) * std::log(sig2), sig2};
}

Rcpp::List fit_list(double nu0, const Scalars& f) {
  return Rcpp::List::create(Rcpp::Named("LL_star") = f.ll_star,
                            Rcpp::Named("nu0") = nu0,
                            Rcpp::Named("sig2") = f.sig2);
}

// Without the diagnostics: the series is read in place and the pass keeps
// 3n doubles (see FitPass) instead of the gates and the full record.
Rcpp::List fit_without_states(const double* rr, std::size_t n, double kappa_p,
                              double kappa_s, double var_ratio,
                              double noise_rate, double gate_scale,
                              double gate_power, double gate_cut) {
  const pellandro::FitPass out =
      pellandro::fit_pass(rr, n, kappa_p, kappa_s, var_ratio, noise_rate,
                          gate_scale, gate_power, gate_cut);
  const double nu0 = out.nu0;
  if (!is_finite(nu0) || nu0 <= 0) return failed_fit();

  // Admission: the intervals with gate_cut > g (F stored positive), when
  // there are at least two of them; otherwise all intervals. The sums run in
  // index order over the admitted intervals, as with the full record.
  const double* t = out.terms.get();
  double S = 0;
  double SL;
  std::size_t n_used;
  if (out.below >= 2) {
    n_used = out.below;
    SL = out.log_f_below;
    for (std::size_t i = 0; i < n; ++i, t += 3) {
      const double F = t[2];
      if (!(F > 0)) continue;
      const double innov = t[0] - nu0 * t[1];
      S += innov * innov / F;
    }
  } else {
    n_used = n;
    SL = 0;
    for (std::size_t i = 0; i < n; ++i, t += 3) {
      const double F = std::fabs(t[2]);
      const double innov = t[0] - nu0 * t[1];
      S += innov * innov / F;
      SL += std::log(F);
    }
  }
  return fit_list(nu0, fit_scalars(S, SL, n_used));
}

}  // namespace

Rcpp::List spark_gls_cpp(Rcpp::NumericVector rr, double kappa_p,
                         double kappa_s, double var_ratio, double noise_rate,
                         double gate_scale, double gate_power, double gate_cut,
                         bool return_states) {
  const double* y = rr.begin();
  const std::size_t n = static_cast<std::size_t>(rr.size());
  if (!return_states) {
    return fit_without_states(y, n, kappa_p, kappa_s, var_ratio, noise_rate,
                              gate_scale, gate_power, gate_cut);
  }

  // With the diagnostics: the gates go straight into their result vector.
  const int len = static_cast<int>(n);
  Rcpp::NumericVector gate_multiplier(len);
  double* gate = gate_multiplier.begin();
  pellandro::gate_multipliers(y, n, gate_scale, gate_power, gate);

  const pellandro::PassOut out = pellandro::gls_pass(
      y, n, gate, kappa_p, kappa_s, var_ratio, noise_rate, true);
  const double nu0 = out.nu0;
  if (!is_finite(nu0) || nu0 <= 0) return failed_fit();

  // Admission: the intervals with gate_cut > g, when there are at least two
  // of them; otherwise all intervals.
  std::size_t below = 0;
  for (std::size_t i = 0; i < n; ++i) below += gate_cut > gate[i];
  const bool select = below >= 2;
  const std::size_t n_used = select ? below : n;

  // GLS innovations v_const - nu0*v_rr, formed where they are used.
  const double* v_const = out.v_const.data();
  const double* v_rr = out.v_rr.data();
  double S = 0, SL = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (select && !(gate_cut > gate[i])) continue;
    const double F = out.f_gated[i];
    const double innov = v_const[i] - nu0 * v_rr[i];
    S += innov * innov / F;
    SL += std::log(F);
  }
  const Scalars f = fit_scalars(S, SL, n_used);
  const double ll_star = f.ll_star;
  const double sig2 = f.sig2;

  // On this path den = sum v_rr^2/F is finite and above 1e-12.
  double info = 0;
  for (std::size_t i = 0; i < n; ++i) {
    info += v_rr[i] * v_rr[i] / out.f_gated[i];
  }
  const double inv_info = 1 / info;

  // Every diagnostic vector has length n, so the writes go through plain
  // pointers.
  Rcpp::NumericVector x_p(len), x_s(len), x_p_var(len), x_s_var(len),
      implied_rr(len), std_innov(len), innov_diag(len);
  double* xp = x_p.begin();
  double* xs = x_s.begin();
  double* xpv = x_p_var.begin();
  double* xsv = x_s_var.begin();
  double* imp = implied_rr.begin();
  double* sti = std_innov.begin();
  double* ind = innov_diag.begin();
  const double* sc = out.state_const.data();
  const double* sr = out.state_rr.data();
  const double* ct = out.cov_terms.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double* a_c = sc + 4 * i;
    const double* a_r = sr + 4 * i;
    const double* p = ct + 5 * i;
    const double c0 = a_c[0] - nu0 * a_r[0];
    const double c1 = a_c[1] - nu0 * a_r[1];
    const double c2 = a_c[2] - nu0 * a_r[2];
    const double c3 = a_c[3] - nu0 * a_r[3];
    xp[i] = c0;
    xs[i] = c1;
    imp[i] = ((c2 + 1) - c3) / nu0;
    const double innov = v_const[i] - nu0 * v_rr[i];
    sti[i] = innov / std::sqrt(out.f_gated[i] * sig2);
    ind[i] = innov / std::sqrt(out.f_plain[i] * sig2);
    xpv[i] = (a_r[0] * a_r[0] * inv_info + p[0]) * sig2;
    xsv[i] = (a_r[1] * a_r[1] * inv_info + p[1]) * sig2;
  }

  return Rcpp::List::create(
      Rcpp::Named("LL_star") = ll_star, Rcpp::Named("nu0") = nu0,
      Rcpp::Named("sig2") = sig2, Rcpp::Named("X_p") = x_p,
      Rcpp::Named("X_s") = x_s, Rcpp::Named("X_p_var") = x_p_var,
      Rcpp::Named("X_s_var") = x_s_var, Rcpp::Named("implied_rr") = implied_rr,
      Rcpp::Named("std_innov") = std_innov,
      Rcpp::Named("innovations_diagnostic") = innov_diag,
      Rcpp::Named("gate_multiplier") = gate_multiplier);
}
