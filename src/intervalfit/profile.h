// One evaluation of the interval state-space model for one parameter set (no
// R headers): the gate multipliers of the series, one filter pass
// (filter_pass.h), then nu0 and sig2 concentrated out of the Gaussian
// likelihood of the admitted intervals, and on request the per-interval
// diagnostics.
//
// Glossary as in filter_pass.h: rr the interval series, nu0 the baseline
// rate (estimated by GLS), sig2 the common variance scale, g the gate
// multiplier of an interval. LL_star is the profile log-likelihood without
// its constant -(n_used / 2) (1 + log 2 pi).
#ifndef PELLANDRO_INTERVALFIT_PROFILE_H
#define PELLANDRO_INTERVALFIT_PROFILE_H

#include <cstddef>
#include <vector>

namespace pellandro {

struct ProfileSettings {
  double kappa_p;     // decay rate of X_p
  double kappa_s;     // decay rate of X_s
  double var_ratio;   // stationary variance of X_p (that of X_s is 1)
  double noise_rate;  // observation noise per unit of interval length
  double gate_scale;  // divisor of the relative change in the gate
  double gate_power;  // exponent of the gate
  double gate_cut;    // intervals with g below it enter the likelihood
};

// The result. `ok` is false when the model cannot be fitted (the filter's
// nu0 is not finite and positive: an empty series, a NaN anywhere, a
// degenerate GLS denominator, a non-positive estimate); nothing else is set
// then. The per-interval vectors hold n values when the diagnostics were
// asked for and the fit succeeded, and are empty otherwise.
struct ProfileFit {
  bool ok = false;
  double ll_star = 0;
  double nu0 = 0;
  double sig2 = 0;
  std::size_t n_used = 0;  // intervals in the likelihood

  // Admission: the intervals with gate_cut > g (strict; a NaN cut admits
  // none), when there are at least two of them; otherwise every interval.
  std::vector<unsigned char> admitted;  // 1 where interval i is admitted

  // GLS-corrected filtered X_p and X_s, their variances (with that of nu0),
  // the interval the filtered state implies, the GLS innovation over the
  // square root of its gated and of its ungated variance, and the gates.
  std::vector<double> x_p;
  std::vector<double> x_s;
  std::vector<double> x_p_var;
  std::vector<double> x_s_var;
  std::vector<double> implied_rr;
  std::vector<double> std_innov;
  std::vector<double> innovations_diagnostic;
  std::vector<double> gate_multiplier;
};

// Evaluates the model on the n intervals at rr. No argument is validated;
// a fit that cannot be formed is reported by `ok`, never thrown. Only the
// allocation failure can be thrown.
//
// Without the diagnostics the series is read in place and the pass takes
// its fast form (fit_pass: 3n doubles of working storage, the gates formed
// as it goes). With them the series is copied and the pass keeps its full
// record (gls_pass); both forms give the same LL_star, nu0 and sig2 to the
// bit.
ProfileFit profile_fit(const double* rr, std::size_t n,
                       const ProfileSettings& settings, bool diagnostics);

}  // namespace pellandro

#endif
