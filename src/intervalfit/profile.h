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
// then.
struct ProfileFit {
  bool ok = false;
  double ll_star = 0;
  double nu0 = 0;
  double sig2 = 0;
  std::size_t n_used = 0;  // intervals in the likelihood

  // Admission: the intervals with gate_cut > g (strict; a NaN cut admits
  // none), when there are at least two of them; otherwise every interval.
  // Filled by the evaluation with diagnostics: 1 where interval i is
  // admitted.
  std::vector<unsigned char> admitted;
};

// Where the evaluation with diagnostics writes them: n doubles at each,
// owned by the caller. GLS-corrected filtered X_p and X_s, their variances
// (with that of nu0), the interval the filtered state implies, the GLS
// innovation over the square root of its gated and of its ungated variance,
// and the gate multipliers. When the fit fails only gate_multiplier is
// written.
struct ProfileDiagnostics {
  double* x_p;
  double* x_s;
  double* x_p_var;
  double* x_s_var;
  double* implied_rr;
  double* std_innov;
  double* innovations_diagnostic;
  double* gate_multiplier;
};

// Evaluates the model on the n intervals at rr, read in place. No argument
// is validated; a fit that cannot be formed is reported by `ok`, never
// thrown. Only the allocation failure can be thrown.
//
// Without the diagnostics the pass takes its fast form (fit_pass: 3n
// doubles of working storage, the gates formed as it goes); with them it
// keeps its full record (gls_pass). Both give the same LL_star, nu0 and
// sig2 to the bit.
ProfileFit profile_fit(const double* rr, std::size_t n,
                       const ProfileSettings& settings);
ProfileFit profile_fit(const double* rr, std::size_t n,
                       const ProfileSettings& settings,
                       const ProfileDiagnostics& out);

}  // namespace pellandro

#endif
