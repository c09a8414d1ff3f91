#include "intervalfit/filter_pass.h"

#include "intervalfit/filter_lanes.h"
#include "intervalfit/filter_lanes_inl.h"
#include "intervalfit/gate.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "vecmath.h"

namespace pellandro {

namespace {

constexpr double kVarFloor = 1e-12;     // floor of both innovation variances
constexpr double kNoiseCap = 1e12;      // cap of the gated noise rate g*noise_rate
constexpr double kDenFloor = 1e-12;     // smallest GLS denominator accepted
using filter_lanes::Component;
using filter_lanes::kBlock;        // intervals per block of the pass
using filter_lanes::kSeriesBelow;  // rate*dt below this: series branch
using filter_lanes::vector_exp_ok;  // rate*dt that takes the vector exp

inline Component make_component(double rate, double stat_var) {
  Component c;
  c.a = rate;
  c.s = stat_var * (rate + rate);
  c.d2 = (rate + rate) * rate;
  c.inv_a = 1 / rate;
  c.ve_mul = c.s / (rate + rate);
  c.ce_mul = c.s / c.d2;
  c.vi_mul = c.s / (c.d2 * rate);
  return c;
}

// The moments of one interval of length b, given x = a*b, e1 = exp(-x) and
// e2 = exp(-2*x), which the caller computes (e1 is also the decay factor of
// the transition; the series branch uses neither). The closed forms need
// exp(-2x) as a call of its own: the
// bracket of var_int, 2x - 3 + 4*e1 - e2, cancels to about (2/3)x^3, so an
// error of one unit in the last place of e2 (as e1*e1 would make) becomes a
// relative error near 1e-7 of var_int at x = 0.001. For the same reason the
// brackets are summed in exactly the order written.
//
// The series branch (the Taylor expansion in x, free of the cancellation of
// 1 - exp(-x)) forms b^3, b^4 and b^5 by multiplication rather than pow():
// this differs from pow() by a unit or two in the last place, well inside the
// branch's own truncation error, and keeps the branch free of library calls.
// A rate of zero always takes this branch, so the reciprocals of a zero rate
// are never used.
inline IntervalTerms component_terms(const Component& c, double b, double x,
                                     double e1, double e2) {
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
    t.gain = (1 - e1) * c.inv_a;
    t.var_end = (1 - e2) * c.ve_mul;
    t.cov_end_int = (1 - 2 * e1 + e2) * c.ce_mul;
    t.var_int = (2 * x - 3 + 4 * e1 - e2) * c.vi_mul;
  }
  return t;
}

// The exponential of the moments (filter_lanes.h says which exp() it is).
inline double decay_exp(double x, double scale) {
  return vector_exp_ok(x) ? vecmath::exp1(-scale * x) : std::exp(-scale * x);
}

// max(floor, v) in which a NaN v stays NaN.
inline double floor_at(double floor, double v) { return floor > v ? floor : v; }

// Filtered covariance entry from the predicted entry m, the entries da, db of
// d = P- Z' for its row and column, and the gains ka = da/F, kb = db/F. The
// Joseph form (I - K Z) P- (I - K Z)' + H K K' multiplies out to
// P- - K d' - d K' + (w + H) K K'. While F = w + H (the floor not reached) it
// equals P- - d d'/F, which is what is formed then: fewer operations, and a
// shorter chain of dependent ones from one interval to the next.
inline double filtered(double m, double da, double db, double ka, double kb,
                       double S, double inv_F, bool floored) {
  if (!floored) return m - (da * db) * inv_F;
  return m + (ka * (S * kb - db) - da * kb);
}

// The filter over the state (X_p, X_s, I_p, I_s).
//
// At the start of every interval the integrals have just been restarted, so
// the state is (x_p, x_s, 0, 0) and the covariance is zero outside its
// leading 2 x 2 block (p00, p01, p11); the first interval starts from
// diag(var_ratio, 1, 0, 0), which has the same shape. The transition has one
// non-zero entry per row (ep, es, gp, gs, reading X_p, X_s, X_p, X_s), so
// every entry of the predicted covariance (T P) T' + Q is one product of the
// block with two of them, plus Q; P- is symmetric and only its upper triangle
// is formed. Only products with a structural zero are left out: for finite
// input they add nothing, and a NaN or infinite input still reaches F, hence
// den, and makes the pass fail.
//
// The restarted rows and columns are never formed; the filtered I_p, I_s and
// their covariance entries are computed only when the states are kept.
//
// The sink supplies the gate multipliers of each block (gate_block(), called
// before the block's put(i, ...)) and takes what is kept of them; with
// Sink::kKeep it also provides state_const, state_rr and cov_terms to write
// the kept states into. A sink that drops F_plain leaves it uncomputed.
// run_pass() below is the pass of the scalar build, run_pass_lanes() that of
// the vector build; both take each interval through recurse().

// The recursion's state: X_p and X_s of the constant series (c) and of the
// interval series (r), the filtered covariance of (X_p, X_s), the GLS sums.
struct PassState {
  double c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  double p00, p01 = 0, p11 = 1;
  double den = 0, num = 0;
};

#if defined(__GNUC__) || defined(__clang__)
#define PELLANDRO_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define PELLANDRO_ALWAYS_INLINE inline
#endif

// Interval i of the recursion, of length dt, gate multiplier g and gated
// noise H, with decay factors ep, es and moments tp, ts of its components.
template <class Sink>
PELLANDRO_ALWAYS_INLINE void recurse(PassState& st, std::size_t i, double dt,
                                     double g, double H, double ep, double es,
                                     const IntervalTerms& tp,
                                     const IntervalTerms& ts,
                                     double noise_rate, Sink& sink) {
  constexpr bool Keep = Sink::kKeep;
  const double gp = tp.gain;
  const double gs = ts.gain;
  const double c0 = st.c0, c1 = st.c1, r0 = st.r0, r1 = st.r1;
  const double p00 = st.p00, p01 = st.p01, p11 = st.p11;

  // Predicted covariance, upper triangle.
  const double ep00 = ep * p00;
  const double ep01 = ep * p01;
  const double m00 = ep00 * ep + tp.var_end;
  const double m01 = ep01 * es;
  const double m11 = (es * p11) * es + ts.var_end;
  const double m02 = ep00 * gp + tp.cov_end_int;
  const double m03 = ep01 * gs;
  const double m12 = (es * p01) * gp;
  const double m13 = (es * p11) * gs + ts.cov_end_int;
  const double m22 = (gp * p00) * gp + tp.var_int;
  const double m23 = (gp * p01) * gs;
  const double m33 = (gs * p11) * gs + ts.var_int;

  // Observation row Z = (0, 0, -1, +1): d = P- Z', w = Z P- Z'.
  const double w = (m22 + m33) - (m23 + m23);
  const double S = H + w;
  const bool floored = kVarFloor > S;
  const double F = floored ? kVarFloor : S;  // a NaN S stays NaN
  const double F_plain = floor_at(kVarFloor, dt * noise_rate + w);
  // One division; every quotient by F below is a product with inv_F.
  const double inv_F = 1 / F;
  const double d0 = m03 - m02;
  const double d1 = m13 - m12;
  const double k0 = d0 * inv_F;
  const double k1 = d1 * inv_F;

  // Predicted states are (ep*x_p, es*x_s, gp*x_p, gs*x_s).
  const double v_c = 1 - (gs * c1 - gp * c0);
  const double v_r = dt - (gs * r1 - gp * r0);

  const double q00 = filtered(m00, d0, d0, k0, k0, S, inv_F, floored);
  const double q01 = filtered(m01, d0, d1, k0, k1, S, inv_F, floored);
  const double q11 = filtered(m11, d1, d1, k1, k1, S, inv_F, floored);

  if constexpr (Keep) {
    const double d2 = m23 - m22;
    const double d3 = m33 - m23;
    const double k2 = d2 * inv_F;
    const double k3 = d3 * inv_F;
    double* ac = sink.state_const + 4 * i;
    double* ar = sink.state_rr + 4 * i;
    ac[0] = ep * c0 + k0 * v_c;
    ac[1] = es * c1 + k1 * v_c;
    ac[2] = gp * c0 + k2 * v_c;
    ac[3] = gs * c1 + k3 * v_c;
    ar[0] = ep * r0 + k0 * v_r;
    ar[1] = es * r1 + k1 * v_r;
    ar[2] = gp * r0 + k2 * v_r;
    ar[3] = gs * r1 + k3 * v_r;
    double* pc = sink.cov_terms + 5 * i;
    pc[0] = q00;
    pc[1] = q11;
    pc[2] = filtered(m22, d2, d2, k2, k2, S, inv_F, floored);
    pc[3] = filtered(m33, d3, d3, k3, k3, S, inv_F, floored);
    pc[4] = filtered(m23, d2, d3, k2, k3, S, inv_F, floored);
  }

  // Filtered X_p, X_s; the integrals, and rows and columns 2 and 3 of P,
  // restart at zero.
  st.c0 = ep * c0 + k0 * v_c;
  st.c1 = es * c1 + k1 * v_c;
  st.r0 = ep * r0 + k0 * v_r;
  st.r1 = es * r1 + k1 * v_r;
  st.p00 = q00;
  st.p01 = q01;
  st.p11 = q11;

  sink.put(i, g, F, F_plain, v_c, v_r);
  st.den += (v_r * v_r) * inv_F;
  st.num += (v_r * v_c) * inv_F;
}

// The GLS estimate of nu0 from the pass's sums; 0 when none can be formed.
inline double gls_estimate(const PassState& st) {
  const bool den_ok = std::fabs(st.den) <= std::numeric_limits<double>::max() &&
                      st.den > kDenFloor;
  return den_ok ? st.num / st.den : 0.0;
}

template <class Sink>
double run_pass(const double* rr, std::size_t n, double kappa_p,
                double kappa_s, double var_ratio, double noise_rate,
                Sink& sink) {
  const Component cp = make_component(kappa_p, var_ratio);
  const Component cs = make_component(kappa_s, 1.0);
  PassState st;
  st.p00 = var_ratio;

  // The pass runs in blocks of intervals. Every library call of a block (the
  // exponentials, pow() of a general gate power) and the gate multipliers
  // are formed for the whole block first; the recursion then runs over the
  // block without a call inside it. A call would make the compiler save
  // every value the recursion holds in registers around it, and the block
  // lets the processor overlap the calls of neighbouring intervals. The
  // noise and the moments of an interval are formed inside the recursion:
  // they do not depend on it, so the processor computes them for the next
  // intervals while the recursion waits on its own chain (the division and
  // the products that feed the next interval). The values are the same as
  // when formed interval by interval.
  double gate[kBlock];

  // The four exponentials of an interval, exp(-x) and exp(-2x) of both
  // components, are one batch per block (vecmath.h): arguments first, then
  // one call over all of them.
  double arg[4 * kBlock];
  double ex[4 * kBlock];

  for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
    const std::size_t block = n - i0 < kBlock ? n - i0 : kBlock;
    for (std::size_t j = 0; j < block; ++j) {
      const double dt = rr[i0 + j];
      const double xp = kappa_p * dt;
      const double xs = kappa_s * dt;
      double* e = arg + 4 * j;
      e[0] = -xp;
      e[1] = -xs;
      e[2] = -2 * xp;
      e[3] = -2 * xs;
    }
    vecmath::exp_n(arg, ex, static_cast<std::ptrdiff_t>(4 * block));
    sink.gate_block(i0, block, gate);
    for (std::size_t j = 0; j < block; ++j) {
      const std::size_t i = i0 + j;
      const double dt = rr[i];
      const double g = gate[j];
      const double g_noise = g * noise_rate;
      const double H = (g_noise > kNoiseCap ? kNoiseCap : g_noise) * dt;
      const double* e = ex + 4 * j;
      const double ep = e[0];
      const double es = e[1];
      const IntervalTerms tp = component_terms(cp, dt, kappa_p * dt, e[0], e[2]);
      const IntervalTerms ts = component_terms(cs, dt, kappa_s * dt, e[1], e[3]);
      recurse(st, i, dt, g, H, ep, es, tp, ts, noise_rate, sink);
    }
    sink.end_block(i0, i0 + block);
  }
  return gls_estimate(st);
}

#if defined(PELLANDRO_VECMATH)
// The vector build's form of run_pass(): the same filter, the same sink
// protocol and every value to the bit the same function of its inputs, but
// with the exponentials, moments and gated noise of each block formed in
// lanes ahead of the recursion (filter_lanes.h): those of the next block are
// formed while the recursion runs through the current one, a chunk of as
// many intervals as there are lanes per as many intervals of the recursion.
// The recursion is a chain of dependent operations (through the division by
// F) that leaves most of the processor idle, and the chunks fill it, at
// either width: on one pass over n = 1e5 intervals (best of 40), 25.5 ns per
// interval with four lanes and 36.6 with two, against 27.2 and 38.2 where
// each block's terms are formed whole before its recursion.

// Interval i0 + j of the vector build's pass, from the block's terms.
template <class Sink>
PELLANDRO_ALWAYS_INLINE void recurse_block(PassState& st,
                                           const filter_lanes::BlockInput& in,
                                           const filter_lanes::BlockTerms& t,
                                           std::size_t i0, std::size_t j,
                                           double noise_rate, Sink& sink) {
  const IntervalTerms tp{t.gp[j], t.vep[j], t.cp[j], t.vip[j]};
  const IntervalTerms ts{t.gs[j], t.ves[j], t.cs[j], t.vis[j]};
  recurse(st, i0 + j, in.dt[j], in.gate[j], t.h[j], t.ep[j], t.es[j], tp, ts,
          noise_rate, sink);
}

// The inputs of the block from i0 on: its lengths and gate multipliers,
// padded; returns its length.
template <class Sink>
inline std::size_t block_input(const double* rr, std::size_t n,
                               std::size_t i0, Sink& sink,
                               filter_lanes::BlockInput& in) {
  const std::size_t block = n - i0 < kBlock ? n - i0 : kBlock;
  for (std::size_t j = 0; j < block; ++j) in.dt[j] = rr[i0 + j];
  for (std::size_t j = block; j < kBlock; ++j) in.dt[j] = 1.0;
  sink.gate_block(i0, block, in.gate);
  for (std::size_t j = block; j < kBlock; ++j) in.gate[j] = 1.0;
  return block;
}

// The pass in the lanes of V: the terms of block b + 1 interleaved with the
// recursion of block b. Inlined into the entry point of its width.
template <class V, class Sink>
PELLANDRO_ALWAYS_INLINE double run_pass_lanes(const double* rr, std::size_t n,
                                              double kappa_p, double kappa_s,
                                              double var_ratio,
                                              double noise_rate, Sink& sink) {
  constexpr std::size_t W = lanes::kWidthOf<V>;
  const V* const width = nullptr;  // names the width for chunk_at()
  const Component cp = make_component(kappa_p, var_ratio);
  const Component cs = make_component(kappa_s, 1.0);
  PassState st;
  st.p00 = var_ratio;
  filter_lanes::BlockInput in[2];
  filter_lanes::BlockTerms t[2];
  std::size_t block = block_input(rr, n, 0, sink, in[0]);
  for (std::size_t j = 0; j < kBlock; j += W)
    filter_lanes::detail::chunk_at(width, in[0], j, cp, cs, noise_rate, t[0]);
  int cur = 0;
  for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
    const int nxt = 1 - cur;
    const bool more = n - i0 > kBlock;
    const std::size_t next_block =
        more ? block_input(rr, n, i0 + kBlock, sink, in[nxt]) : 0;
    for (std::size_t j = 0; j < kBlock; j += W) {
      if (more)
        filter_lanes::detail::chunk_at(width, in[nxt], j, cp, cs, noise_rate,
                                       t[nxt]);
      const std::size_t to = j + W < block ? j + W : block;
      for (std::size_t k = j; k < to; ++k)
        recurse_block(st, in[cur], t[cur], i0, k, noise_rate, sink);
    }
    sink.end_block(i0, i0 + block);
    block = next_block;
    cur = nxt;
  }
  return gls_estimate(st);
}

// The entry points of both widths; the four-lane one, and the recursion in
// it, compiled for AVX2.
template <class Sink>
double run_pass_lanes2(const double* rr, std::size_t n, double kappa_p,
                       double kappa_s, double var_ratio, double noise_rate,
                       Sink& sink) {
  return run_pass_lanes<lanes::V2>(rr, n, kappa_p, kappa_s, var_ratio,
                                   noise_rate, sink);
}
template <class Sink>
__attribute__((target("avx2"))) double run_pass_lanes4(
    const double* rr, std::size_t n, double kappa_p, double kappa_s,
    double var_ratio, double noise_rate, Sink& sink) {
  return run_pass_lanes<lanes::V4>(rr, n, kappa_p, kappa_s, var_ratio,
                                   noise_rate, sink);
}

// The pass the build uses.
template <class Sink>
double pass(const double* rr, std::size_t n, double kappa_p, double kappa_s,
            double var_ratio, double noise_rate, Sink& sink) {
  if (lanes::width() == 4)
    return run_pass_lanes4(rr, n, kappa_p, kappa_s, var_ratio, noise_rate,
                           sink);
  return run_pass_lanes2(rr, n, kappa_p, kappa_s, var_ratio, noise_rate,
                         sink);
}
#else
template <class Sink>
double pass(const double* rr, std::size_t n, double kappa_p, double kappa_s,
            double var_ratio, double noise_rate, Sink& sink) {
  return run_pass(rr, n, kappa_p, kappa_s, var_ratio, noise_rate, sink);
}
#endif

// Fills the full record; the gates are read from memory.
template <bool Keep>
struct RecordSink {
  static constexpr bool kKeep = Keep;
  const double* gates;
  double* f_gated;
  double* f_plain;
  double* v_const;
  double* v_rr;
  double* state_const;
  double* state_rr;
  double* cov_terms;

  void gate_block(std::size_t from, std::size_t m, double* g) const {
    for (std::size_t j = 0; j < m; ++j) g[j] = gates[from + j];
  }
  void put(std::size_t i, double /*g*/, double F, double F_plain, double v_c,
           double v_r) {
    f_gated[i] = F;
    f_plain[i] = F_plain;
    v_const[i] = v_c;
    v_rr[i] = v_r;
  }
  void end_block(std::size_t, std::size_t) {}
};

// Forms the gates as the pass goes and keeps what a fit without the
// diagnostics needs (see FitPass). The logarithms of the admitted F are taken
// block by block while the block is in cache, rather than in a pass of their
// own; they are summed in index order, as a later pass over the admitted
// intervals would sum them. The logarithms of a block are one batch
// (vecmath.h).
template <int Power>
struct FitSink {
  static constexpr bool kKeep = false;
  const double* y;
  std::size_t n;
  double gate_scale;
  double gate_power;
  double gate_cut;
  double* terms;
  std::size_t below = 0;
  double log_f_below = 0;

  // The m gate multipliers from interval `from` on (gate.h), the vector
  // build's in lanes.
  void gate_block(std::size_t from, std::size_t m, double* g) const {
#if defined(PELLANDRO_VECMATH)
    filter_lanes::gate_block<Power>(y, n, from, m, gate_scale, gate_power, g);
#else
    gate_run<Power>(y, n, from, m, gate_scale, gate_power, g);
#endif
  }
  void put(std::size_t i, double g, double F, double /*F_plain*/, double v_c,
           double v_r) {
    double* t = terms + 3 * i;
    t[0] = v_c;
    t[1] = v_r;
    const bool admitted = gate_cut > g;
    below += admitted;
    t[2] = admitted ? F : -F;
  }
  // Where nu0 is usable the sign of the stored F is the admission flag.
  double logs[kBlock];
  void end_block(std::size_t from, std::size_t to) {
    std::ptrdiff_t m = 0;
    for (std::size_t i = from; i < to; ++i) {
      const double F = terms[3 * i + 2];
      if (F > 0) logs[m++] = F;
    }
    vecmath::log_n(logs, logs, m);
    for (std::ptrdiff_t k = 0; k < m; ++k) log_f_below += logs[k];
  }
};

template <int Power>
void run_fit_pass(const double* rr, std::size_t n, double kappa_p,
                  double kappa_s, double var_ratio, double noise_rate,
                  double gate_scale, double gate_power, double gate_cut,
                  FitPass& out) {
  FitSink<Power> sink{rr, n, gate_scale, gate_power, gate_cut, out.terms.get()};
  out.nu0 =
      pass(rr, n, kappa_p, kappa_s, var_ratio, noise_rate, sink);
  out.below = sink.below;
  out.log_f_below = sink.log_f_below;
}

}  // namespace

IntervalTerms interval_terms(double rate, double dt, double stat_var) {
  const double x = rate * dt;
  return component_terms(make_component(rate, stat_var), dt, x,
                         decay_exp(x, 1), decay_exp(x, 2));
}

PassOut gls_pass(const double* rr, std::size_t n,
                 const double* gate_multiplier, double kappa_p, double kappa_s,
                 double var_ratio, double noise_rate, bool keep_states) {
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

  if (keep_states) {
    RecordSink<true> sink{gate_multiplier,      out.f_gated.data(),
                          out.f_plain.data(),   out.v_const.data(),
                          out.v_rr.data(),      out.state_const.data(),
                          out.state_rr.data(),  out.cov_terms.data()};
    out.nu0 =
        pass(rr, n, kappa_p, kappa_s, var_ratio, noise_rate, sink);
  } else {
    RecordSink<false> sink{gate_multiplier,    out.f_gated.data(),
                           out.f_plain.data(), out.v_const.data(),
                           out.v_rr.data(),    nullptr,
                           nullptr,            nullptr};
    out.nu0 =
        pass(rr, n, kappa_p, kappa_s, var_ratio, noise_rate, sink);
  }
  return out;
}

PassOut gls_pass(const std::vector<double>& rr,
                 const std::vector<double>& gate_multiplier, double kappa_p,
                 double kappa_s, double var_ratio, double noise_rate,
                 bool keep_states) {
  return gls_pass(rr.data(), rr.size(), gate_multiplier.data(), kappa_p,
                  kappa_s, var_ratio, noise_rate, keep_states);
}

FitPass fit_pass(const double* rr, std::size_t n, double kappa_p,
                 double kappa_s, double var_ratio, double noise_rate,
                 double gate_scale, double gate_power, double gate_cut) {
  FitPass out;
  // Left uninitialised: the pass writes every element, and its first touch
  // of each page is the write itself.
  out.terms.reset(new double[3 * n]);
  if (n == 0) return out;
  if (gate_power == 1) {
    run_fit_pass<1>(rr, n, kappa_p, kappa_s, var_ratio, noise_rate,
                    gate_scale, gate_power, gate_cut, out);
  } else if (gate_power == 2) {
    run_fit_pass<2>(rr, n, kappa_p, kappa_s, var_ratio, noise_rate,
                    gate_scale, gate_power, gate_cut, out);
  } else {
    run_fit_pass<0>(rr, n, kappa_p, kappa_s, var_ratio, noise_rate,
                    gate_scale, gate_power, gate_cut, out);
  }
  return out;
}

}  // namespace pellandro
