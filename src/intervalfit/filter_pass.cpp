#include "intervalfit/filter_pass.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace pellandro {

namespace {

constexpr double kVarFloor = 1e-12;     // floor of both innovation variances
constexpr double kNoiseCap = 1e12;      // cap of the gated noise rate g*noise_rate
constexpr double kDenFloor = 1e-12;     // smallest GLS denominator accepted
constexpr double kSeriesBelow = 0.001;  // rate*dt below this: series branch

// Per-component constants that do not depend on the interval length.
struct Component {
  double a;   // decay rate
  double s;   // diffusion coefficient c*(a + a) of stationary variance c
  double d2;  // (a + a)*a
};

inline Component make_component(double rate, double stat_var) {
  return Component{rate, stat_var * (rate + rate), (rate + rate) * rate};
}

// The moments of one interval of length b, given x = a*b and e1 = exp(-x),
// which the caller computes once and also uses as the decay factor of the
// transition. The closed forms need exp(-2x) as a call of its own: the
// bracket of var_int, 2x - 3 + 4*e1 - e2, cancels to about (2/3)x^3, so an
// error of one unit in the last place of e2 (as e1*e1 would make) becomes a
// relative error near 1e-7 of var_int at x = 0.001.
//
// The series branch (the Taylor expansion in x, free of the cancellation of
// 1 - exp(-x)) forms b^3, b^4 and b^5 by multiplication rather than pow():
// this differs from pow() by a unit or two in the last place, well inside the
// branch's own truncation error, and keeps the branch free of library calls.
inline IntervalTerms component_terms(const Component& c, double b, double x,
                                     double e1) {
  const double a = c.a;
  const double s = c.s;
  const double d2 = c.d2;
  IntervalTerms t;
  if (x < kSeriesBelow) {
    const double b2 = b * b;
    const double b3 = b2 * b;
    const double b4 = b2 * b2;
    const double b5 = b4 * b;
    t.gain = a * a * b * b * b / 6 + (b - x * b * 0.5);
    t.var_end = ((d2 * b3) / 3 + (b - x * b)) * s;
    t.cov_end_int = (b * b * 0.5 - b3 * a * 0.5 + b4 * 7 * a * a / 24) * s;
    t.var_int = (b3 / 3 - b4 * a * 0.25 + 7 * a * a * b5 / 60) * s;
  } else {
    const double e2 = std::exp(-2 * x);
    t.gain = (1 - e1) / a;
    t.var_end = (1 - e2) * s / (a + a);
    t.cov_end_int = (1 - 2 * e1 + e2) * s / d2;
    t.var_int = (2 * x - 3 + 4 * e1 - e2) * s / (d2 * a);
  }
  return t;
}

// max(floor, v) in which a NaN v stays NaN.
inline double floor_at(double floor, double v) { return floor > v ? floor : v; }

// The filter over the state (X_p, X_s, I_p, I_s).
//
// At the start of every interval the integrals have just been restarted, so
// the state is (x_p, x_s, 0, 0) and the covariance is zero outside its
// leading 2 x 2 block (p00, p01, p11); the first interval starts from
// diag(var_ratio, 1, 0, 0), which has the same shape. The transition has one
// non-zero entry per row (ep, es, gain_p, gain_s, reading X_p, X_s, X_p, X_s),
// so every entry of (T P) T' is a single product and the entries below are
// exactly what the dense products give; the Joseph update is written out with
// its sums in the same order as the dense products. Only products with a
// structural zero are left out: for finite input nothing changes, and a NaN or
// infinite input still makes the pass fail (it reaches F, hence den).
//
// The restarted rows and columns are never formed; the filtered I_p, I_s and
// their covariance entries are computed only when the states are kept.
template <bool Keep>
double run_pass(const double* rr, const double* gate, std::size_t n,
                double kappa_p, double kappa_s, double var_ratio,
                double noise_rate, PassOut& out) {
  const Component cp = make_component(kappa_p, var_ratio);
  const Component cs = make_component(kappa_s, 1.0);

  double* f_gated = out.f_gated.data();
  double* f_plain = out.f_plain.data();
  double* v_const_out = out.v_const.data();
  double* v_rr_out = out.v_rr.data();
  double* state_const = Keep ? out.state_const.data() : nullptr;
  double* state_rr = Keep ? out.state_rr.data() : nullptr;
  double* cov_terms = Keep ? out.cov_terms.data() : nullptr;

  // X_p and X_s of the constant series (c) and the interval series (r).
  double c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  double p00 = var_ratio, p01 = 0, p11 = 1;
  double den = 0, num = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const double dt = rr[i];
    const double g_noise = gate[i] * noise_rate;
    const double H = (g_noise > kNoiseCap ? kNoiseCap : g_noise) * dt;

    const double xp = kappa_p * dt;
    const double xs = kappa_s * dt;
    const double ep = std::exp(-xp);
    const double es = std::exp(-xs);
    const IntervalTerms tp = component_terms(cp, dt, xp, ep);
    const IntervalTerms ts = component_terms(cs, dt, xs, es);
    const double gp = tp.gain;
    const double gs = ts.gain;

    // Predicted covariance P- = (T P) T' + Q, entry by entry (mRC).
    const double m00 = (ep * p00) * ep + tp.var_end;
    const double m01 = (ep * p01) * es;
    const double m02 = (ep * p00) * gp + tp.cov_end_int;
    const double m03 = (ep * p01) * gs;
    const double m10 = (es * p01) * ep;
    const double m11 = (es * p11) * es + ts.var_end;
    const double m12 = (es * p01) * gp;
    const double m13 = (es * p11) * gs + ts.cov_end_int;
    const double m20 = (gp * p00) * ep + tp.cov_end_int;
    const double m21 = (gp * p01) * es;
    const double m22 = (gp * p00) * gp + tp.var_int;
    const double m23 = (gp * p01) * gs;
    const double m30 = (gs * p01) * ep;
    const double m31 = (gs * p11) * es + ts.cov_end_int;
    const double m32 = (gs * p01) * gp;
    const double m33 = (gs * p11) * gs + ts.var_int;

    // Observation row Z = (0, 0, -1, +1).
    const double w = (m22 + m33) - (m23 + m23);
    const double F = floor_at(kVarFloor, H + w);
    const double F_plain = floor_at(kVarFloor, dt * noise_rate + w);
    const double k0 = (m03 - m02) / F;
    const double k1 = (m13 - m12) / F;

    // Predicted states: (ep*x_p, es*x_s, gain_p*x_p, gain_s*x_s).
    const double v_c = 1 - (gs * c1 - gp * c0);
    const double v_r = dt - (gs * r1 - gp * r0);

    // Joseph form P = (M P-) M' + H K K' with M = I - K Z, then symmetrised.
    // Rows 0 and 1 of N = M P-:
    const double n00 = (m00 + k0 * m20) - k0 * m30;
    const double n01 = (m01 + k0 * m21) - k0 * m31;
    const double n02 = (m02 + k0 * m22) - k0 * m32;
    const double n03 = (m03 + k0 * m23) - k0 * m33;
    const double n10 = (m10 + k1 * m20) - k1 * m30;
    const double n11 = (m11 + k1 * m21) - k1 * m31;
    const double n12 = (m12 + k1 * m22) - k1 * m32;
    const double n13 = (m13 + k1 * m23) - k1 * m33;
    const double q00 = ((n00 + n02 * k0) - n03 * k0) + H * (k0 * k0);
    const double q01 = ((n01 + n02 * k1) - n03 * k1) + H * (k0 * k1);
    const double q10 = ((n10 + n12 * k0) - n13 * k0) + H * (k1 * k0);
    const double q11 = ((n11 + n12 * k1) - n13 * k1) + H * (k1 * k1);

    if (Keep) {
      const double k2 = (m23 - m22) / F;
      const double k3 = (m33 - m32) / F;
      const std::size_t o4 = 4 * i;
      state_const[o4] = ep * c0 + k0 * v_c;
      state_const[o4 + 1] = es * c1 + k1 * v_c;
      state_const[o4 + 2] = gp * c0 + k2 * v_c;
      state_const[o4 + 3] = gs * c1 + k3 * v_c;
      state_rr[o4] = ep * r0 + k0 * v_r;
      state_rr[o4 + 1] = es * r1 + k1 * v_r;
      state_rr[o4 + 2] = gp * r0 + k2 * v_r;
      state_rr[o4 + 3] = gs * r1 + k3 * v_r;

      // Rows 2 and 3 of M are (0, 0, 1 + k2, -k2) and (0, 0, k3, 1 - k3).
      const double m_22 = 1 + k2;
      const double m_33 = 1 - k3;
      const double n22 = m_22 * m22 - k2 * m32;
      const double n23 = m_22 * m23 - k2 * m33;
      const double n32 = k3 * m22 + m_33 * m32;
      const double n33 = k3 * m23 + m_33 * m33;
      const double q22 = (n22 * m_22 - n23 * k2) + H * (k2 * k2);
      const double q33 = (n32 * k3 + n33 * m_33) + H * (k3 * k3);
      const double q23 = (n22 * k3 + n23 * m_33) + H * (k2 * k3);
      const double q32 = (n32 * m_22 - n33 * k2) + H * (k3 * k2);
      const std::size_t o5 = 5 * i;
      cov_terms[o5] = (q00 + q00) * 0.5;
      cov_terms[o5 + 1] = (q11 + q11) * 0.5;
      cov_terms[o5 + 2] = (q22 + q22) * 0.5;
      cov_terms[o5 + 3] = (q33 + q33) * 0.5;
      cov_terms[o5 + 4] = (q23 + q32) * 0.5;
    }

    // Filtered X_p, X_s; the integrals restart at zero.
    c0 = ep * c0 + k0 * v_c;
    c1 = es * c1 + k1 * v_c;
    r0 = ep * r0 + k0 * v_r;
    r1 = es * r1 + k1 * v_r;
    p00 = (q00 + q00) * 0.5;
    p01 = (q01 + q10) * 0.5;
    p11 = (q11 + q11) * 0.5;

    f_gated[i] = F;
    f_plain[i] = F_plain;
    v_const_out[i] = v_c;
    v_rr_out[i] = v_r;
    den += (v_r * v_r) / F;
    num += (v_r * v_c) / F;
  }

  const bool den_ok =
      std::fabs(den) <= std::numeric_limits<double>::max() && den > kDenFloor;
  return den_ok ? num / den : 0.0;
}

}  // namespace

IntervalTerms interval_terms(double rate, double dt, double stat_var) {
  const double x = rate * dt;
  return component_terms(make_component(rate, stat_var), dt, x, std::exp(-x));
}

PassOut gls_pass(const std::vector<double>& rr,
                 const std::vector<double>& gate_multiplier, double kappa_p,
                 double kappa_s, double var_ratio, double noise_rate,
                 bool keep_states) {
  const std::size_t n = rr.size();
  PassOut out;
  out.f_gated.assign(n, 0.0);
  out.f_plain.assign(n, 0.0);
  out.v_const.assign(n, 0.0);
  out.v_rr.assign(n, 0.0);
  if (keep_states) {
    out.state_const.assign(4 * n, 0.0);
    out.state_rr.assign(4 * n, 0.0);
    out.cov_terms.assign(5 * n, 0.0);
  }
  out.nu0 = 0.0;
  if (n == 0) return out;

  out.nu0 = keep_states
                ? run_pass<true>(rr.data(), gate_multiplier.data(), n, kappa_p,
                                 kappa_s, var_ratio, noise_rate, out)
                : run_pass<false>(rr.data(), gate_multiplier.data(), n,
                                  kappa_p, kappa_s, var_ratio, noise_rate, out);
  return out;
}

}  // namespace pellandro
