// The change-point search for series that hold huge values: observations
// far from the bulk of the data (outliers of 1e10 among values near 1, fill
// values such as 9.96921e36), for which the searches of pelt.cpp and
// pelt_fpop.cpp cannot resolve the segmentation (no R headers).
//
// The fault it mends. A segment holding a value X far from the rest costs
// about X^2 (L - 1) / (L sigma2). Once such a segment is forced (segments of
// at least two observations, or a minimum duration), every best cost F after
// it carries that term, and a double F of 1e20 cannot tell apart totals
// that differ by less than about 1e4: the rest of the series is then
// segmented by rounding, not by its costs. The prefix sums suffer as well:
// after a square of 1e600 (X = 1e300) the sum of squares of every later
// segment is lost in its rounding.
//
// Which values are huge. |x - m| > T, with m the shift of pelt_sums.h (the
// median finite element) and T = 2^16 sqrt(sigma2) for the change in mean,
// 2^26 sqrt(var_floor) for mean and variance (the default floor is 1e-8 of
// the noise variance: T is then about 6700 noise standard deviations). For
// the change in mean, T is where a double F starts to judge worse than it
// does on series without such a value: every value lies within T of m, so
// within 2T of any segment mean, and adds at most (2T)^2 / sigma2 = 2^34 to
// F, which then rounds by about 2^34 u = 2^-19 (two millionths of the cost
// of one observation at the noise level). That is how finely the double
// searches resolve F on any series of 2^34 observations at the noise
// level, longer than any they take (positions are int), and they are exact
// at that resolution (pelt.cpp). So a fill value of -9999 among data near
// 1 with a noise standard deviation of 0.16 or more is ordinary, and takes
// the functional search as any other series. For mean and
// variance the costs are logarithms and F stays small; there T bounds the
// error X^2 u_ld of a residual sum of squares formed from prefix sums that
// hold X^2, against the floor.
//
// Which series come here. Those with two or more huge values, and, for the
// change in mean, those with one huge value that the constraints can force
// into a segment with others (min_length >= 2, or a step of the times
// shorter than min_duration). A single huge value X that can always be a
// segment of its own never enters a best cost: F[e] <= F[e - 1] + penalty
// through that segment, whose cost is 0, so every F stays at the noise
// level; the segments that hold X cost about X^2 / sigma2 and lose by far;
// and the compensated prefix sums (pelt_sums.h) keep the sums of the
// segments after X exact to u_ld of their own size, since the two-sum of
// X^2 and a square at the noise level keeps the latter whole in its low
// part. Under mean and variance, with one huge value every F is a sum of
// logarithms, small whatever X is, and the one segment cost that depends
// on X^2 rounds by u_ld of itself inside a logarithm. Those series take the
// other searches (the functional one, linear in n for the change in mean).
// Two huge values break both arguments: a run of equal fill values costs
// exactly 0 as a segment but Q - S^2 / L from prefix sums holding X^2
// leaves an error of about X^2 u_ld, and two outliers of opposite signs
// make a segment of both far cheaper than either with its neighbours.
// A series without a huge value (or with a non-finite value, or a
// non-finite penalty, sigma2 or floor) does not come here, so its result is
// unchanged.
//
// Exactness. Costs are split by scale so that no rounding at a large scale
// can hide a difference at a smaller one.
// - Sums. The ordinary values (|y| <= T, y = x - m) have prefix sums of
//   their own (PrefixSums over the series with the huge values set to m,
//   which then add exactly 0),
//   unpolluted by the huge squares. The huge values of a segment are summed
//   directly, in long double, when there are at most 8 of them (one
//   outlier, a few fill values), and otherwise from compensated prefix sums
//   over the huge values alone (a long run of fill values, or a sigma2 far
//   below the data's scale), so that a cost stays O(1).
// - Cost of a segment [s, e) with Lo ordinary and Lh huge values, means mo
//   and mh and within-group residual sums rss_o and rss_h: exactly
//     rss = rss_o + rss_h + w (mh - mo)^2,  w = Lo Lh / L,
//   held as three parts, by scale: a2 = (rss_h + w mh^2) / sigma2 (X^2),
//   a1 = -2 w mh mo / sigma2 (X) and a0 = (rss_o + w mo^2) / sigma2 (the
//   noise). Without a huge value a2 = a1 = 0 and a0 is the ordinary cost.
//   For mean and variance the cost L log(max(floor, rss / L)) is small
//   whatever rss is (a0 alone, rss formed as above so that the huge values
//   do not disturb the ordinary sums).
// - Best costs. F and every candidate cost are kept as three long double
//   sums of those parts, each formed in the order of the segments (the
//   penalty goes to a0). A comparison forms ((a2 - b2) + (a1 - b1)) +
//   (a0 - b0). Two segmentations that share their huge segments (the case
//   of every start after an outlier) have bit-identical a2 and a1, since
//   each is the same sum of the same terms in the same order: those
//   differences are exactly 0 and the comparison is that of the ordinary
//   parts, at the precision of the noise level, whatever the size of the
//   outlier (F no longer holds 1e20 in a double). Segmentations whose huge
//   segments differ differ at the scale of X^2 (other lengths) or of X
//   (other companions of the outlier), each part good to about u_ld of its
//   own scale, so that a difference at one scale is never lost in the
//   rounding of a larger one; only a true difference below u_ld of its own
//   scale (companion sums equal to about 19 digits) could be misjudged.
//   Long double also holds X^2 up to X = 1e300 without overflow.
// Every candidate is evaluated so, at every end (no estimates): PELT with
// the deferred drop of pelt.cpp, the same admission and tie rule (the
// smallest start), so that the result is that of exhaustive partitioning
// over these costs.
#ifndef PELLANDRO_REGIMES_PELT_EXACT_H
#define PELLANDRO_REGIMES_PELT_EXACT_H

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "regimes/pelt.h"
#include "regimes/pelt_rounding.h"
#include "regimes/pelt_steps.h"
#include "regimes/pelt_sums.h"

namespace pellandro {
namespace pelt {

// A cost, a candidate cost or a best cost, by scale (see above).
struct Scaled {
  long double a2, a1, a0;
};

inline Scaled operator+(const Scaled& a, const Scaled& b) {
  return Scaled{a.a2 + b.a2, a.a1 + b.a1, a.a0 + b.a0};
}

// a - b, the parts at equal scale first: 0 exactly when all parts agree.
inline long double difference(const Scaled& a, const Scaled& b) {
  return ((a.a2 - b.a2) + (a.a1 - b.a1)) + (a.a0 - b.a0);
}

inline bool finite_scaled(const Scaled& a) {
  return std::fabs(a.a2) <= LDBL_MAX && std::fabs(a.a1) <= LDBL_MAX &&
         std::fabs(a.a0) <= LDBL_MAX;
}

// The threshold on |x - m| beyond which a value is huge, or NaN when the
// settings leave no scale (the other searches then run).
inline double huge_threshold(const PeltSettings& settings) {
  const double scale = settings.meanvar ? settings.var_floor : settings.sigma2;
  if (!(scale > 0) || !is_finite(scale)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return std::ldexp(std::sqrt(scale), settings.meanvar ? 26 : 16);
}

// Whether the series is for this search: finite throughout, a finite
// penalty, and at least one huge value. The common case (a range within
// T) is one pass over the series, with no median.
inline bool has_huge_values(const double* x, int n,
                            const PeltSettings& settings) {
  const double t = huge_threshold(settings);
  if (!(t >= 0) || !is_finite(settings.penalty) || n < 2) return false;
  double lo = DBL_MAX, hi = -DBL_MAX;
  for (int k = 0; k < n; ++k) {
    const double v = x[k];
    if (!(std::fabs(v) <= DBL_MAX)) return false;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (static_cast<long double>(hi) - lo <= t) return false;
  const long double m = series_shift(x, n);
  for (int k = 0; k < n; ++k) {
    if (std::fabs(static_cast<long double>(x[k]) - m) > t) return true;
  }
  return false;
}

// Whether the series needs this search (see "Which series come here" at
// the top): two or more huge values, or one that the constraints can force
// into a segment with other values under the change-in-mean cost.
inline bool needs_scaled_search(const double* x, int n,
                                const double* boundary_time,
                                std::ptrdiff_t n_times,
                                const PeltSettings& settings) {
  if (!has_huge_values(x, n, settings)) return false;
  const double t = huge_threshold(settings);
  const long double m = series_shift(x, n);
  int count = 0;
  for (int k = 0; k < n && count < 2; ++k) {
    if (std::fabs(static_cast<long double>(x[k]) - m) > t) ++count;
  }
  if (count >= 2) return true;
  if (settings.meanvar) return false;
  // One huge value: is a segment of one observation admitted at every end?
  if (settings.min_length > 1 || n_times < static_cast<std::ptrdiff_t>(n) + 1) {
    return true;
  }
  for (int k = 0; k < n; ++k) {
    if (!(boundary_time[k + 1] - boundary_time[k] >= settings.min_duration)) {
      return true;
    }
  }
  return false;
}

class ScaledCosts {
 public:
  ScaledCosts(const double* x, int n, const PeltSettings& settings)
      : meanvar_(settings.meanvar),
        sigma2_(settings.sigma2),
        var_floor_(settings.var_floor),
        shift_(series_shift(x, n)),
        ordinary_(with_huge_at_shift(x, n, shift_, huge_threshold(settings),
                                     &huge_at_, &huge_y_, &huge_before_)
                      .data(),
                  n) {
    huge_prefix();
  }

  Scaled operator()(int s, int e) const {
    const long double len = static_cast<long double>(e - s);
    const int h0 = huge_before_[s], h1 = huge_before_[e];
    const long double lh = h1 - h0;
    const long double lo = len - lh;
    // The ordinary values: the huge ones entered the prefix sums as 0.
    long double rss_o = 0, so = 0;
    if (lo > 0) {
      so = ordinary_.sum(s, e);
      rss_o = ordinary_.sq(s, e) - so * so / lo;
      if (rss_o < 0) rss_o = 0;
    }
    if (lh == 0) {  // the common case: no huge value in the segment
      if (meanvar_) {
        const long double v_hat = rss_o / len;
        return Scaled{0, 0,
                      len * std::log(var_floor_ > v_hat ? var_floor_ : v_hat)};
      }
      return Scaled{0, 0, rss_o / sigma2_};
    }
    const long double mo = lo > 0 ? so / lo : 0;
    long double rss_h = 0, mh = 0;
    if (h1 - h0 <= direct) {
      long double sh = 0;
      for (int k = h0; k < h1; ++k) sh += huge_y_[k];
      mh = sh / lh;
      for (int k = h0; k < h1; ++k) {
        const long double d = huge_y_[k] - mh;
        rss_h += d * d;
      }
    } else {
      const long double sh = (huge_s_[h1].hi - huge_s_[h0].hi) +
                             (huge_s_[h1].lo - huge_s_[h0].lo);
      const long double qh = (huge_q_[h1].hi - huge_q_[h0].hi) +
                             (huge_q_[h1].lo - huge_q_[h0].lo);
      mh = sh / lh;
      rss_h = qh - sh * mh;
      if (rss_h < 0) rss_h = 0;
    }
    const long double w = lo * lh / len;
    if (meanvar_) {
      const long double d = mh - mo;
      const long double rss = rss_o + rss_h + w * d * d;
      const long double v_hat = rss / len;
      const long double v = (var_floor_ > v_hat) ? var_floor_ : v_hat;
      return Scaled{0, 0, len * std::log(v)};
    }
    return Scaled{(rss_h + w * mh * mh) / sigma2_,
                  -2 * w * mh * mo / sigma2_, (rss_o + w * mo * mo) / sigma2_};
  }

 private:
  // The series with its huge values set to the shift m, recording them
  // (minus m) and how many lie before each position. Moving values to the
  // median leaves the median where it was, so the prefix sums of the copy
  // take off the same m and the huge values add exactly 0 to them.
  static std::vector<double> with_huge_at_shift(
      const double* x, int n, double shift, double t, std::vector<int>* at,
      std::vector<long double>* y, std::vector<int>* before) {
    std::vector<double> out(x, x + n);
    before->assign(static_cast<std::size_t>(n) + 1, 0);
    for (int k = 0; k < n; ++k) {
      const long double v = static_cast<long double>(x[k]) - shift;
      if (std::fabs(v) > t) {
        at->push_back(k);
        y->push_back(v);
        out[k] = shift;
      }
      (*before)[k + 1] = static_cast<int>(at->size());
    }
    return out;
  }

  // A compensated running sum (two-sum, as in pelt_sums.h).
  struct Pair {
    long double hi, lo;
  };
  static Pair plus(Pair a, long double t) {
    const long double s = a.hi + t;
    const long double bp = s - a.hi;
    return Pair{s, a.lo + ((a.hi - (s - bp)) + (t - bp))};
  }
  // Prefix sums over the huge values alone (entry k: the first k), for
  // segments with more than `direct` of them, which are summed directly.
  static constexpr int direct = 8;
  void huge_prefix() {
    huge_s_.assign(huge_y_.size() + 1, Pair{0, 0});
    huge_q_.assign(huge_y_.size() + 1, Pair{0, 0});
    for (std::size_t k = 0; k < huge_y_.size(); ++k) {
      huge_s_[k + 1] = plus(huge_s_[k], huge_y_[k]);
      huge_q_[k + 1] = plus(huge_q_[k], huge_y_[k] * huge_y_[k]);
    }
  }

  const bool meanvar_;
  const long double sigma2_;
  const long double var_floor_;
  const double shift_;
  std::vector<int> huge_at_;
  std::vector<long double> huge_y_;
  std::vector<int> huge_before_;
  const PrefixSums ordinary_;
  std::vector<Pair> huge_s_;
  std::vector<Pair> huge_q_;
};

// The search (see the top of this file). Same interface and results as
// pelt_search() for the series it is given.
template <class TimeAt>
std::vector<int> scaled_search(const double* series, int n,
                               const PeltSettings& settings,
                               const PeltHooks& hooks, TimeAt time_at) {
  const int no_mark = INT_MAX;
  const ScaledCosts cost(series, n, settings);
  const std::size_t n_pos = static_cast<std::size_t>(n) + 1;
  const long double inf = std::numeric_limits<long double>::infinity();
  std::vector<Scaled> best(n_pos, Scaled{inf, 0, 0});
  best[0] = Scaled{0, 0, -static_cast<long double>(settings.penalty)};
  std::vector<double> finite(n_pos, std::numeric_limits<double>::infinity());
  finite[0] = 0;
  std::vector<int> last_change(n_pos, 0);
  const Scaled pen{0, 0, static_cast<long double>(settings.penalty)};

  std::vector<int> cand, kill_at;
  std::vector<Scaled> c;
  int next_start = 0;
  for (int e = 1; e <= n; ++e) {
    const int first_new = next_start;
    next_start = admit_through(next_start, e, settings, time_at);
    // Drop the starts beaten by an end admitted now, then add the new.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cand.size(); ++i) {
      if (kill_at[i] < next_start) continue;
      cand[kept] = cand[i];
      kill_at[kept] = kill_at[i];
      ++kept;
    }
    cand.resize(kept);
    kill_at.resize(kept);
    for (int p = first_new; p < next_start; ++p) {
      if (can_start(finite, p)) {
        cand.push_back(p);
        kill_at.push_back(no_mark);
      }
    }
    if (cand.empty()) continue;
    c.resize(cand.size());
    bool have = false;
    Scaled least{inf, 0, 0};
    int choice = 0;
    for (std::size_t i = 0; i < cand.size(); ++i) {
      c[i] = best[cand[i]] + cost(cand[i], e);
      const Scaled total = c[i] + pen;
      if (!finite_scaled(total)) continue;
      if (!have || difference(total, least) < 0) {
        have = true;
        least = total;
        choice = cand[i];
      }
    }
    if (have) {
      best[e] = least;
      finite[e] = 0;
      last_change[e] = choice;
      // Pruning test: c > F[e] marks the start with e.
      for (std::size_t i = 0; i < cand.size(); ++i) {
        if (kill_at[i] == no_mark && difference(c[i], least) > 0) {
          kill_at[i] = e;
        }
      }
    }
    poll_interrupt(hooks, e);
  }
  return change_points(finite, last_change, n);
}

}  // namespace pelt
}  // namespace pellandro

#endif
