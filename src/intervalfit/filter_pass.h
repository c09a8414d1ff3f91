// Kalman-filter pass of the interval state-space model (no R headers).
//
// Glossary: rr = the interval series (element i is the length of interval i,
// used both as the time step and as the regressor of nu0); nu0 = the baseline
// rate, a regression coefficient estimated by GLS; g = the per-interval gate
// multiplier of the observation noise. The state is (X_p, X_s, I_p, I_s): two
// mean-reverting components and their integrals over the current interval.
#ifndef PELLANDRO_INTERVALFIT_FILTER_PASS_H
#define PELLANDRO_INTERVALFIT_FILTER_PASS_H

#include <cstddef>
#include <memory>
#include <vector>

namespace pellandro {

// Moments over one interval of length dt of a mean-reverting component with
// decay rate `rate` and stationary variance `stat_var`, given its start value.
struct IntervalTerms {
  double gain;         // integral of exp(-rate*u) over [0, dt]
  double var_end;      // variance of the end value
  double cov_end_int;  // covariance of the end value with the integral
  double var_int;      // variance of the integral
};

IntervalTerms interval_terms(double rate, double dt, double stat_var);

struct PassOut {
  std::vector<double> f_gated;      // n: innovation variance, gated noise
  std::vector<double> f_plain;      // n: innovation variance, ungated noise
  std::vector<double> v_const;      // n: innovation of the constant series
  std::vector<double> v_rr;         // n: innovation of the interval series
  std::vector<double> state_const;  // 4n or empty: filtered (X_p, X_s, I_p, I_s)
  std::vector<double> state_rr;     // 4n or empty: same, interval series
  std::vector<double> cov_terms;    // 5n or empty: P00, P11, P22, P33, P23
  double nu0 = 0.0;                 // GLS estimate; 0 when none can be formed
};

// One pass over rr with its full record. gate_multiplier holds at least
// rr.size() values. No argument is validated: non-finite input propagates
// and ends in nu0 = 0. Together with interval_terms() this is the reference
// against which fit_pass is checked (tests/native/interval_check.cpp).
PassOut gls_pass(const std::vector<double>& rr,
                 const std::vector<double>& gate_multiplier, double kappa_p,
                 double kappa_s, double var_ratio, double noise_rate,
                 bool keep_states);

// The same over n doubles at rr and at gate_multiplier, read in place: the
// form the evaluation with diagnostics takes.
PassOut gls_pass(const double* rr, std::size_t n,
                 const double* gate_multiplier, double kappa_p, double kappa_s,
                 double var_ratio, double noise_rate, bool keep_states);

// The fast form of the pass, for an evaluation without the diagnostics:
// what it needs from its pass, and nothing more, every value kept being
// that of gls_pass to the bit (in either build; the vector build's pass
// forms the exponentials, moments and gated noise in lanes, filter_lanes.h,
// for both forms alike):
// per interval (v_const, v_rr, F) side by side in `terms` (3n doubles), F
// being f_gated of the full record. The pass forms the gate multipliers
// itself (gate_multiplier<> of gate.h), a block at a time, and keeps of
// them only whether gate_cut > g: an interval that fails the cut has its F
// stored with the sign bit set. F is at least 1e-12 or NaN, and a NaN F
// makes nu0 = 0, so wherever nu0 is usable the sign carries exactly that
// flag and |F| is the value.
struct FitPass {
  std::unique_ptr<double[]> terms;  // 3n: v_const, v_rr, +-F of interval i
  std::size_t below = 0;            // intervals with gate_cut > g
  double log_f_below = 0;           // sum of log F over them, in index order
  double nu0 = 0;                   // as in PassOut
};

FitPass fit_pass(const double* rr, std::size_t n, double kappa_p,
                 double kappa_s, double var_ratio, double noise_rate,
                 double gate_scale, double gate_power, double gate_cut);

}  // namespace pellandro

#endif
