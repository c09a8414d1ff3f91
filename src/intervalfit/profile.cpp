#include "intervalfit/profile.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "intervalfit/filter_lanes.h"
#include "intervalfit/filter_pass.h"
#include "intervalfit/gate.h"
#include "vecmath.h"

namespace pellandro {

namespace {

constexpr double kSig2Floor = 1e-12;

inline bool is_finite(double v) {
  return std::fabs(v) <= std::numeric_limits<double>::max();
}

// Whether the filter's estimate of nu0 makes a fit.
inline bool usable(double nu0) { return is_finite(nu0) && nu0 > 0; }

// sig2 and LL_star from S = sum of innov^2/F and SL = sum of log F over the
// n_used admitted intervals.
void set_scalars(double nu0, double S, double SL, std::size_t n_used,
                 ProfileFit* fit) {
  const double n_used_d = static_cast<double>(n_used);
  const double ratio = S / n_used_d;
  const double sig2 = kSig2Floor > ratio ? kSig2Floor : ratio;
  fit->ok = true;
  fit->nu0 = nu0;
  fit->sig2 = sig2;
  fit->ll_star = SL * -0.5 - (n_used_d * 0.5) * std::log(sig2);
  fit->n_used = n_used;
}

}  // namespace

// Without the diagnostics: the pass keeps (v_const, v_rr, +-F) per interval,
// the sign of F carrying the admission by the cut (see FitPass), and the sum
// of log F over the intervals below the cut. The sums run in index order
// over the admitted intervals, as with the diagnostics.
ProfileFit profile_fit(const double* rr, std::size_t n,
                       const ProfileSettings& s) {
  ProfileFit fit;
  const FitPass out =
      fit_pass(rr, n, s.kappa_p, s.kappa_s, s.var_ratio, s.noise_rate,
               s.gate_scale, s.gate_power, s.gate_cut);
  const double nu0 = out.nu0;
  if (!usable(nu0)) return fit;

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
      SL += vecmath::log1(F);  // the pass's own log (vecmath.h)
    }
  }
  set_scalars(nu0, S, SL, n_used, &fit);
  return fit;
}

// With the diagnostics: the gates go straight to the caller's buffer, the
// pass keeps its full record, then the likelihood and the diagnostics.
ProfileFit profile_fit(const double* rr, std::size_t n,
                       const ProfileSettings& s,
                       const ProfileDiagnostics& diag) {
  ProfileFit fit;
  double* gate = diag.gate_multiplier;
#if defined(PELLANDRO_VECMATH)
  filter_lanes::gate_multipliers(rr, n, s.gate_scale, s.gate_power, gate);
#else
  gate_multipliers(rr, n, s.gate_scale, s.gate_power, gate);
#endif
  const PassOut out = gls_pass(rr, n, gate, s.kappa_p, s.kappa_s,
                               s.var_ratio, s.noise_rate, true);
  const double nu0 = out.nu0;
  if (!usable(nu0)) return fit;

  std::size_t below = 0;
  for (std::size_t i = 0; i < n; ++i) below += s.gate_cut > gate[i];
  const bool select = below >= 2;
  fit.admitted.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    fit.admitted[i] = !select || s.gate_cut > gate[i];
  }

  // GLS innovations v_const - nu0*v_rr, formed where they are used.
  const double* v_const = out.v_const.data();
  const double* v_rr = out.v_rr.data();
  double S = 0, SL = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!fit.admitted[i]) continue;
    const double F = out.f_gated[i];
    const double innov = v_const[i] - nu0 * v_rr[i];
    S += innov * innov / F;
    SL += vecmath::log1(F);  // the pass's own log (vecmath.h)
  }
  set_scalars(nu0, S, SL, select ? below : n, &fit);
  const double sig2 = fit.sig2;

  // On this path den = sum v_rr^2/F is finite and above 1e-12.
  double info = 0;
  for (std::size_t i = 0; i < n; ++i) {
    info += v_rr[i] * v_rr[i] / out.f_gated[i];
  }
  const double inv_info = 1 / info;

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
    diag.x_p[i] = c0;
    diag.x_s[i] = c1;
    diag.implied_rr[i] = ((c2 + 1) - c3) / nu0;
    const double innov = v_const[i] - nu0 * v_rr[i];
    diag.std_innov[i] = innov / std::sqrt(out.f_gated[i] * sig2);
    diag.innovations_diagnostic[i] =
        innov / std::sqrt(out.f_plain[i] * sig2);
    diag.x_p_var[i] = (a_r[0] * a_r[0] * inv_info + p[0]) * sig2;
    diag.x_s_var[i] = (a_r[1] * a_r[1] * inv_info + p[1]) * sig2;
  }
  return fit;
}

}  // namespace pellandro
