// Dual pruning of the mean-and-variance search (pelt.cpp): drops candidate
// starts that can never again give the least total, and the guards that
// keep the result that of the plain search. Names as in pelt.cpp: F =
// best_cost, C(s, e) = L log max(f, v) the cost of [s, e) with L = e - s,
// v = rss / L and f the floor; c = F[s] + C(s, e). Here Fc(s, e) = F[s] +
// C(s, e) in real arithmetic over the stored (rounded) F[s], and c~ the
// value the search forms; |c~ - Fc| <= E (`e_glob` below). A segment is
// low when its v < f.
//
// The functional bound. Without the floor the cost is a minimum over the
// segment's mean and variance: L log v = min over theta of g(s, e; theta)
// - L, g = L log sigma2 + sum (x - mu)^2 / sigma2, and g is additive over
// adjacent segments. With the floor, C >= L log v always, and C = L log v
// on a segment that is not low. Take a candidate s and two or three others
// X1, X2 (, X3) of the list at end t, each with rss(X, t) >= (n - X) f
// (then no segment [X, t'), t' <= n, is low). For every theta let
// D_i(theta) = Q_s - Q_Xi, Q_y(theta) = F[y] + g(y, t; theta) - (t - y):
// it does not depend on t,
// being +-(g - L) of the data between s and Xi. If max_i D_i(theta) > M for
// every theta, then at every end t' >= t, with theta* the fit of [s, t'):
//   Fc(s, t') >= F[s] + g(s, t'; theta*) - (t' - s) > Q_Xi(theta*) + ... + M
//             >= Fc(Xi, t') + M            for the i with D_i(theta*) > M,
// since g(Xi, t'; theta*) - L >= C(Xi, t') there. Weak duality gives the
// test: for any weights w on the simplex, inf_theta sum_i w_i D_i <=
// inf_theta max_i D_i, and the left side has a closed form (a
// pseudo-segment of weights +-w_i), so any w whose value exceeds M proves
// the bound; a few steps of a golden search over w choose it (for three
// witnesses, from the weights of a model of the test; dual3()). Which
// witnesses are tried, and when, is a choice only (pelt.cpp): every drop
// rests on its own proof, and a witness dropped later in the same pass
// has a witness of its own, as below (each witness is in the list when the
// drop is made, so the chain of witnesses ends). Every quantity is formed
// with a bound on its error, and only the value less its bound counts.
// The exact left side is concave in w (an infimum of functions affine in
// w), so after three points the chords bound what the rest of a pair's
// search could reach; when that bound stays below M the test gives up.
// Concavity of the computed values is not relied on: giving up only keeps
// s, and a kept start never changes the result (the plain search keeps it
// too); only a drop needs a proof.
//
// Agreement with the plain search. The plain search keeps a list R of its
// own; this search keeps R' within R (it applies the same marks, from the
// same F, to what it keeps) and drops from R' also the starts the bound
// above proves. Such a start s never gives the least total of R at a later
// end t': its witness Xi has Fc(Xi, t') < Fc(s, t') - M; if Xi has left R',
// it was either dropped by this pruning (and has a witness of its own,
// better still) or marked at an end e1 with c~(Xi, e1) > F[e1], and then
// Fc(Xi, t') >= Fc(Xi, e1) + C(e1, t') >= Fc(e1, t') - loss, with loss =
// max(0, E(Xi, e1) - (c~(Xi, e1) - F[e1])) -- this needs C(Xi, t') >= C(Xi,
// e1) + C(e1, t') (superadditivity). Following the chain to a start Z still
// in R' loses at most the sum of the losses of all marks, which the search
// keeps (`loss`); with M = 2E + budget and that sum within the budget,
// c~(Z, t') < c~(s, t'). So the least total of R is always in R', and the
// two searches take the same F, the same choices and the same marks. If
// the sum of the losses ever exceeds the budget the search is run again
// without this pruning (pelt.cpp), replaying its admissions.
//
// Superadditivity under the floor. For adjacent [a, b), [b, c): if neither
// is low, C = L log v on both and L log v is superadditive; if both are,
// C(a, c) >= (c - a) log f = C(a, b) + C(b, c). If only [b, c) is low (the
// other way round alike), C(a, c) >= L log(rss(a, b) / L) >= C(a, b) +
// C(b, c) as soon as rss(a, b) >= e f (c - a) (with x = (c - b) / (b - a),
// that is log(v / f) >= 1 + x >= (1 + x) log(1 + x) / x). gate() proves
// this for every pair of adjacent segments of at least min_length
// observations (every pair the marks can involve), or turns the pruning
// off: it lists the segments that may be low (v < f needs rss < (n - p) f,
// and rss grows with e, so each start p is scanned only until rss(p, e)
// passes (n - p) f) and checks their neighbours the same way. A series
// with a non-finite value, a floor that is not positive and finite, or a
// scan longer than `scan_cap` (long runs of nearly equal values) leave
// the pruning off, and the search is the plain one.
#ifndef PELLANDRO_REGIMES_PELT_DUAL_H
#define PELLANDRO_REGIMES_PELT_DUAL_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>

#include "regimes/pelt_rounding.h"
#include "regimes/pelt_sums.h"

namespace pellandro {
namespace pelt {

class DualPruning {
 public:
  DualPruning(const PrefixSums& sums, const double* series, int n,
              int min_length, double var_floor, double penalty)
      : sums_(sums), n_(n), ml_(std::max(1, min_length)), f_(var_floor) {
    on_ = setup(series, penalty) && gate();
  }

  bool on() const { return on_; }
  bool over_budget() const { return loss_ > budget_; }
  double margin() const { return margin_; }

  // Whether no segment [x, t'), t' <= n, is low, from rss(x, t).
  bool never_low(int x, int t) const {
    if (t - x < 1) return false;
    const long double r = sums_.rss(x, t, static_cast<long double>(t - x));
    return r - e_rss_ >= static_cast<long double>(n_ - x) * f_ * (1 + 1e-12L);
  }

  // Whether rss(s, t) is surely positive (the fit of every [s, t') exists).
  bool spread(int s, int t) const {
    if (t - s < 2) return false;
    return sums_.rss(s, t, static_cast<long double>(t - s)) > e_rss_;
  }

  // A mark of start s (F[s] = f_s) at end e: c~ >= c, F[e] = f_e. Adds
  // what the chain argument can lose through it: the bound on |c~ - Fc(s,
  // e)| (the rss error over the variance, the rounding of the logarithm,
  // of the cost and of the addition of F[s]) less the margin of the mark.
  void mark(int s, int e, double c, double f_s, double f_e) {
    const double margin = c - f_e;
    if (margin >= e_glob_) return;
    const long double len = static_cast<long double>(e - s);
    const long double r = sums_.rss(s, e, len);
    long double v_lo = (r - e_rss_) / len;
    if (!(v_lo > f_)) v_lo = f_;
    const double mag = std::fabs(c) + 2 * std::fabs(f_s) + 1;
    const double err = static_cast<double>(
        1.25L * (e_rss_ / v_lo) + 1.25L * (4 * u_ld + 3 * u) * mag) + tiny;
    if (err > margin) loss_ += err - margin;
  }

  // The data between s and a witness x: length, mean, rss and the sign of
  // D (+1 when x > s).
  struct Side {
    bool ok;
    int sign;
    long double len, mean, rss, e_mean;
    double len_d, mean_d, rss_d, e_mean_d;  // the same, rounded up (errors)
  };

  // Whether start s (F[s] = f_s) is proven beaten, at every later end, by
  // x1 or x2 (F = f1, f2), by more than the margin; a = side(s, x1), b =
  // side(s, x2), x2 > s (a caller testing s against several x1 forms b
  // once).
  bool beaten(const Side& a, double f_s, double f1, const Side& b,
              double f2) const {
    if (!a.ok || !b.ok) return false;
    const double d1 = static_cast<double>(f_s) - f1;
    const double d2 = static_cast<double>(f_s) - f2;
    // w in [0, w_hi): the pseudo-segment keeps a positive length.
    double w_hi = 1;
    if (a.sign < 0) {
      w_hi = static_cast<double>(b.len / (a.len + b.len));
    }
    const double fmag = std::fabs(f_s) + std::fabs(f1) + std::fabs(f2);
    auto value = [&](double w) {
      return dual(w, a, b, d1, d2, fmag);
    };
    // Golden search for the largest value; any point is a valid bound.
    const double g = 0.6180339887498949;
    double lo = 0, hi = w_hi * (1 - 1e-9);
    double p = hi - g * (hi - lo), q = lo + g * (hi - lo);
    double vp = value(p), vq = value(q);
    if (vp > margin_ || vq > margin_) return true;
    const double v0 = value(0);
    if (v0 > margin_) return true;
    if (give_up(lo, v0, p, vp, q, vq, hi)) return false;
    return golden_rise(value, lo, hi, &p, &q, &vp, &vq, 6);
  }

  // Whether start s (F[s] = f_s) is proven beaten, at every later end, by
  // one of x1, x2, x3 (sides a, b, c; F = f1, f2, f3) by more than the
  // margin. The weights start from (u1, u2, 1) / (1 + u1 + u2), and a
  // golden search follows on log k, then on log r, for the weights
  // proportional to (k r u1, k u2, 1); any point is a valid bound.
  bool beaten3(const Side& a, double f1, const Side& b, double f2,
               const Side& c, double f3, double f_s, double u1,
               double u2) const {
    if (!a.ok || !b.ok || !c.ok) return false;
    const Side* sd[3] = {&a, &b, &c};
    const double d[3] = {f_s - f1, f_s - f2, f_s - f3};
    const double fmag =
        std::fabs(f_s) + std::fabs(f1) + std::fabs(f2) + std::fabs(f3);
    double at_k = 0, at_r = 0;
    auto value = [&](double lk, double lr) {
      const double k = std::exp(lk), r = std::exp(lr);
      const double z = 1 / (1 + k * (u1 * r + u2));
      const double w[3] = {k * u1 * r * z, k * u2 * z, z};
      return dual3(w, sd, d, fmag);
    };
    if (value(0, 0) > margin_) return true;
    const double g = 0.6180339887498949, span = 3;
    for (int axis = 0; axis < 2; ++axis) {
      double& pos = axis ? at_r : at_k;
      auto at = [&](double x) {
        return axis ? value(at_k, x) : value(x, at_r);
      };
      double lo = pos - span, hi = pos + span;
      double p = hi - g * (hi - lo), q = lo + g * (hi - lo);
      double vp = at(p), vq = at(q);
      if (vp > margin_ || vq > margin_) return true;
      if (golden_rise(at, lo, hi, &p, &q, &vp, &vq, 5)) return true;
      pos = vp > vq ? p : q;
    }
    return false;
  }

  // Golden-section steps towards the largest value of f on [lo, hi], from
  // the inner points p < q with values vp, vq (updated in place): true as
  // soon as a value exceeds the margin.
  template <class Fn>
  bool golden_rise(const Fn& f, double lo, double hi, double* p, double* q,
                   double* vp, double* vq, int steps) const {
    const double g = 0.6180339887498949;
    for (int it = 0; it < steps; ++it) {
      if (*vp < *vq) {
        lo = *p; *p = *q; *vp = *vq; *q = lo + g * (hi - lo); *vq = f(*q);
        if (*vq > margin_) return true;
      } else {
        hi = *q; *q = *p; *vq = *vp; *p = hi - g * (hi - lo); *vp = f(*p);
        if (*vp > margin_) return true;
      }
    }
    return false;
  }

  // The side of s towards x (x != s), for beaten().
  Side side(int s, int x) const {
    Side out{false, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const int a = std::min(s, x), b = std::max(s, x);
    if (b - a < 1) return out;
    out.sign = (x > s) ? 1 : -1;
    out.len = static_cast<long double>(b - a);
    const long double sm = sums_.sum(a, b);
    out.mean = sm / out.len;
    out.rss = sums_.rss(a, b, out.len);
    out.e_mean = 4 * u_ld * (std::fabs(sm) + max_abs_sum_) / out.len;
    out.len_d = static_cast<double>(out.len);
    out.mean_d = static_cast<double>(out.mean);
    out.rss_d = static_cast<double>(out.rss);
    out.e_mean_d = static_cast<double>(out.e_mean) * (1 + 4 * u) + tiny;
    out.ok = is_finite(out.mean_d) && is_finite(out.rss_d);
    return out;
  }

 private:
  static constexpr int scan_cap = 64;

  // Whether the largest value over [lo, hi] is surely not above the
  // margin, were the value concave in w (the exact infimum is): each chord
  // of the three points bounds it beyond its ends. A heuristic only: giving
  // up keeps the start, which is always safe.
  bool give_up(double w0, double v0, double p, double vp, double q,
               double vq, double hi) const {
    if (!is_finite(v0) || !is_finite(vp) || !is_finite(vq)) return false;
    if (!(w0 < p && p < q && q < hi)) return false;
    const double s_pq = (vq - vp) / (q - p);
    const double s_0p = (vp - v0) / (p - w0);
    const double ub = std::max(
        {vp, vq, vp - s_pq * (p - w0), vp + s_0p * (q - p),
         vq + s_pq * (hi - q)});
    return ub < margin_;
  }

  // inf over theta of w D_1 + (1 - w) D_2, less a bound on its error; -inf
  // where the pseudo-segment has no positive length or rss. In double, from
  // the sides' statistics (rounded to double: within u of their long double
  // values, which the error terms e_rss and e_mean cover): the relative
  // slack of 1e-13 covers the rounding of the few operations here.
  double dual(double w, const Side& a, const Side& b, double d1, double d2,
              double fmag) const {
    const double ninf = -std::numeric_limits<double>::infinity();
    const double w1 = w * a.sign;
    const double w2 = (1 - w) * b.sign;
    const double la = w1 * a.len_d, lb = w2 * b.len_d;
    const double len = la + lb;
    if (!(len > 0)) return ninf;
    const double k = la * lb / len;
    const double dm = a.mean_d - b.mean_d;
    const double em = a.e_mean_d + b.e_mean_d;
    const double fk = std::fabs(k);
    const double aw1 = std::fabs(w1), aw2 = std::fabs(w2);
    const double rss = w1 * a.rss_d + w2 * b.rss_d + k * dm * dm;
    const double err = (aw1 + aw2) * e_rss_d_ +
                       fk * (2 * std::fabs(dm) * em + em * em) +
                       1e-13 * (aw1 * a.rss_d + aw2 * b.rss_d + fk * dm * dm) +
                       tiny;
    if (!(rss > 4 * err)) return ninf;
    const double lg = std::log(rss / len);
    const double val = w * d1 + (1 - w) * d2 + len * lg;
    const double bound = len * 2.5 * err / rss +
                         1e-13 * (fmag + len * (std::fabs(lg) + 1)) + tiny;
    return val - bound;
  }

  // inf over theta of sum_i w_i D_i (w on the simplex) less a bound on its
  // error, as dual() for three sides: the pseudo-segment of weights
  // c_i = w_i sign_i len_i has length sum c_i and rss sum w_i sign_i rss_i
  // + sum_{i<j} c_i c_j (mean_i - mean_j)^2 / length. The relative slack
  // of 1e-13 covers the rounding of these few operations.
  double dual3(const double* w, const Side* const* sd, const double* d,
               double fmag) const {
    const double ninf = -std::numeric_limits<double>::infinity();
    double c[3], len = 0, alen = 0, rss = 0, err = 0, rel = 0, val = 0;
    for (int i = 0; i < 3; ++i) {
      const double wi = w[i] * sd[i]->sign;
      c[i] = wi * sd[i]->len_d;
      len += c[i];
      alen += std::fabs(c[i]);
      rss += wi * sd[i]->rss_d;
      err += std::fabs(wi) * e_rss_d_;
      rel += std::fabs(wi) * sd[i]->rss_d;
      val += w[i] * d[i];
    }
    // A length that cancels no more than this keeps the rounding of the
    // length, and of the terms divided by it, within the relative slack.
    if (!(len > 0.05 * alen)) return ninf;
    for (int i = 0; i < 3; ++i) {
      for (int j = i + 1; j < 3; ++j) {
        const double k = c[i] * c[j] / len;
        const double dm = sd[i]->mean_d - sd[j]->mean_d;
        const double em = sd[i]->e_mean_d + sd[j]->e_mean_d;
        rss += k * dm * dm;
        err += std::fabs(k) * (2 * std::fabs(dm) * em + em * em);
        rel += std::fabs(k) * dm * dm;
      }
    }
    err += 1e-13 * rel + tiny;
    if (!(rss > 4 * err)) return ninf;
    const double lg = std::log(rss / len);
    val += len * lg;
    const double bound = len * 2.5 * err / rss +
                         1e-13 * (fmag + len * (std::fabs(lg) + 1)) + tiny;
    return val - bound;
  }

  // The error bounds: of a segment rss (e_rss), of any candidate cost
  // (e_glob), and the margin and budget of the chain argument.
  bool setup(const double* series, double penalty) {
    if (!(f_ > 0 && f_ <= DBL_MAX) || !is_finite(penalty) || n_ < 2) {
      return false;
    }
    double max_sq = 0;
    for (int k = 0; k < n_; ++k) {
      const double y = PrefixSums::shifted(series, k, sums_.shift());
      if (!is_finite(y)) return false;
      if (y * y > max_sq) max_sq = y * y;
      const double a = std::fabs(sums_.sum_at(k + 1));
      if (a > max_abs_sum_) max_abs_sum_ = a;
    }
    const double b = sums_.sq_at(n_);
    if (!is_finite(b) || !is_finite(max_sq)) return false;
    e_rss_ = 8 * u_ld * static_cast<long double>(b) + tiny;
    e_rss_d_ = static_cast<double>(e_rss_) * (1 + 4 * u) + tiny;
    const double lambda =
        std::max(std::fabs(std::log(f_)),
                 std::fabs(std::log(std::max(f_, max_sq)))) + 1;
    mag_unit_ = (n_ + 2.0) * (lambda + std::fabs(penalty)) +
                2 * std::fabs(penalty) + 1;
    e_glob_ = static_cast<double>(1.25L * e_rss_ / f_) +
              1.25 * (4 * u_ld + 3 * u) * 3 * mag_unit_ + tiny;
    budget_ = e_glob_ + 1e-6 * (1 + std::fabs(penalty));
    margin_ = 2 * e_glob_ + budget_;
    return is_finite(margin_);
  }

  // The class of segment [a, b): -1 surely low, +1 surely not, 0 open.
  int low_class(int a, int b, long double* r) const {
    const long double len = static_cast<long double>(b - a);
    *r = sums_.rss(a, b, len);
    if (*r + e_rss_ < len * f_) return -1;
    if (*r - e_rss_ >= len * f_) return 1;
    return 0;
  }

  // rss(a, b) surely at least e f (c - a) for the given span.
  bool strong(long double r, long double span) const {
    return r - e_rss_ >= 2.7182818284590452L * f_ * span * (1 + 1e-12L);
  }

  // Superadditivity of the floored cost over every pair of adjacent
  // segments of at least ml_ observations (see the top of the file).
  bool gate() const {
    for (int p = 0; p + ml_ <= n_; ++p) {
      int steps = 0;
      for (int q = p + ml_; q <= n_; ++q) {
        if (++steps > scan_cap) return false;
        long double r;
        const int cls = low_class(p, q, &r);
        if (cls == 0) return false;
        if (cls < 0 && !neighbours(p, q)) return false;
        if (r - e_rss_ >= static_cast<long double>(n_ - p) * f_) break;
      }
    }
    return true;
  }

  // The neighbours of a low segment [b, c): each low too, or strong.
  bool neighbours(int b, int c) const {
    int steps = 0;
    for (int a = b - ml_; a >= 0; --a) {
      if (++steps > scan_cap) return false;
      long double r;
      const int cls = low_class(a, b, &r);
      if (cls == 0) return false;
      if (cls > 0 && !strong(r, c - a)) return false;
      if (strong(r, c)) break;  // every longer one too
    }
    steps = 0;
    for (int d = c + ml_; d <= n_; ++d) {
      if (++steps > scan_cap) return false;
      long double r;
      const int cls = low_class(c, d, &r);
      if (cls == 0) return false;
      if (cls > 0 && !strong(r, d - b)) return false;
      if (strong(r, n_ - b)) break;
    }
    return true;
  }

  const PrefixSums& sums_;
  const int n_;
  const int ml_;
  const double f_;
  bool on_ = false;
  long double e_rss_ = 0;
  double e_rss_d_ = 0;
  double max_abs_sum_ = 0;
  double mag_unit_ = 0;
  double e_glob_ = 0;
  double budget_ = 0;
  double margin_ = 0;
  double loss_ = 0;
};

}  // namespace pelt
}  // namespace pellandro

#endif
