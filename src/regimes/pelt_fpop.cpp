// Change-in-mean search by functional pruning.
//
// Names as in pelt.cpp: F = best_cost (F[0] = -penalty), C(s, t) the cost of
// segment [s, t), c_s(t) = F[s] + C(s, t) the candidate cost of start s at
// end t and c_s(t) + penalty its total. "Computed" values are those the
// pruned search forms: the extended-precision prefix sums and cost of
// pelt_cost.h, rounded to double, plus F[s] in double; "true" values are
// the real-number values on the same observations and the same stored F.
//
// What is returned. At every end t the pruned search (with its drop of a
// beaten start deferred until the beating end is admitted, see pelt.cpp)
// records the least computed total over all admitted starts, the smallest
// start on a tie; a start is admitted once t - s >= min_length and
// boundary_time[t] - boundary_time[s] >= min_duration, and only if F[s] is
// finite (or s = 0). This search records the same: it evaluates, with the
// same computed cost, every admitted start that can be the least, and skips
// only starts proven to have a computed total strictly above that of some
// admitted start. The argmin, ties included, is never skipped, so F[t] and
// last_change[t] are bit-identical, end after end, to those of exhaustive
// partitioning over the computed costs, and so is the result. The pruned
// search returns the same wherever its own test (a computed cost against
// F[e], with no margin) drops no start that would win later; it could
// only do so through rounding errors of the size of the gaps between
// totals, which the accurate prefix sums keep far below the penalty.
//
// Series whose huge values could enter F (pelt_exact.h) never come here:
// pelt_search() hands them to the search that keeps costs by scale before
// trying this one, so that F in double here stays far from the magnitudes
// that would hide the differences between totals.
//
// Admission. With non-decreasing times, and rounding being monotone, both
// constraints are monotone: if s is admitted at t, so is every s' < s, and
// s stays admitted at every later end. The admitted starts at t are a prefix
// 0 .. a(t) - 1, and starts enter the functional set one by one, in order.
// Other times (decreasing, NaN, a boundary_time too short, whose reads must
// warn) are left to the pruned search.
//
// The functional view. For admitted s and mean mu,
//   f_s(mu; t) = F[s] + sum_{s <= i < t} (x_i - mu)^2 / sigma2,
// whose minimum over mu is the true c_s(t), reached at the segment mean,
// which lies in [min x, max x] (the domain; x are the observations as the
// prefix sums see them, after their shift). For s < r both admitted,
//   f_s(mu; t) - f_r(mu; t) = F[s] + C(s, r) - F[r] + (r - s)(mu - m)^2 / sigma2
// with m the mean of x_s .. x_{r-1}: it does not depend on t. Each live
// start keeps a set of intervals K_s of the domain outside of which some
// admitted start w is better by more than a margin M at every later end:
// f_w(mu; t) < f_s(mu; t) - M. K_s starts as the domain minus the
// intervals where an older live start beats s by more than M (at the
// admission of s); each later admission of r intersects it with the
// interval where s is not beaten by r by more than M. Each removed mu has
// its own witness w, admitted at the time, so no chain of witnesses is
// needed and a witness may be dropped later.
//
// Why a removed start is never the least. If the segment mean m_s(t) lies
// outside K_s, the witness w of mu = m_s(t) gives true c_w(t) <=
// f_w(m_s(t); t) < f_s(m_s(t); t) - M = true c_s(t) - M. The margin M is
// twice a bound on |computed c - true c| over every start and end, plus the
// rounding of adding the penalty, so the computed total of w is strictly
// below that of s, and w is admitted: s is not the argmin at t, whatever
// the tie rule. A start whose K_s is empty is removed for good. The bound
// on the computed cost is global (from the largest sum of squares, the
// running error of the prefix sums and an upper bound on every F), so it
// holds at every later end, when the removed start is no longer looked at.
//
// Evaluation. At each end every live start gets a double estimate of c
// with a global bound on its error; only those whose estimate may reach
// the least total (ties included) get the extended-precision cost, and the
// least computed total wins, the smallest start on a tie.
//
// The pruning fault that the pruned search mends (a start beaten at e by e
// dropped before e can itself start a segment) does not arise: a start is
// only removed on witnesses already admitted.
//
// Rounding of the intervals. Every interval is computed from double
// estimates of the mean, of C(s, r) and of the gap (or, where those
// estimates are coarse beside the penalty, from the extended cost) with
// rigorous bounds on their error; the intervals kept are widened, those
// removed narrowed, by those bounds, so that the kept sets are supersets
// of the true ones. The search never removes on a value it cannot bound.
// Where the bounds are not finite, or the margin is too wide to prune
// (sums of squares so large that their rounding nears the penalty), the
// caller's pruned search runs instead.
#include "regimes/pelt_fpop.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "regimes/pelt_cost.h"
#include "regimes/pelt_rounding.h"
#include "regimes/pelt_steps.h"
#include "regimes/pelt_sums.h"

namespace pellandro {
namespace {

using pelt::is_finite;
using pelt::tiny;
using pelt::u;
using pelt::u_ld;

struct Interval {
  double lo;
  double hi;
};

// The compensated prefix sums of pelt_sums.h at one position (hi in long
// double, lo rounded to double), formed as the search goes, position by
// position, by the same steps in the same order as PrefixSums forms them:
// the same bits, without arrays of 48 bytes per position.
struct Point {
  long double s_hi;
  long double q_hi;
  double s_lo;
  double q_lo;
  // As PrefixSums::sum_at() and sq_at().
  double sum_at() const { return static_cast<double>(s_hi + s_lo); }
  double sq_at() const { return static_cast<double>(q_hi + q_lo); }
};

// As PrefixSums::sum() and sq() of the segment [s, e).
inline long double segment_sum(const Point& s, const Point& e) {
  return (e.s_hi - s.s_hi) + (static_cast<long double>(e.s_lo) - s.s_lo);
}
inline long double segment_sq(const Point& s, const Point& e) {
  return (e.q_hi - s.q_hi) + (static_cast<long double>(e.q_lo) - s.q_lo);
}
inline long double segment_rss(const Point& s, const Point& e,
                               long double len) {
  return PrefixSums::rss_of(segment_sum(s, e), segment_sq(s, e), len);
}

// The running prefix sums: the state of PrefixSums' pass after k
// observations, and the point it stores at position k.
struct PrefixRun {
  long double shift;
  long double s_hi = 0;
  long double s_lo = 0;
  long double q_hi = 0;
  long double q_lo = 0;
  explicit PrefixRun(double m) : shift(m) {}
  Point step(double x) {
    const long double y = static_cast<long double>(x) - shift;
    PrefixSums::add(&s_hi, &s_lo, y);
    PrefixSums::add(&q_hi, &q_lo, y * y);
    return Point{s_hi, q_hi, static_cast<double>(s_lo),
                 static_cast<double>(q_lo)};
  }
};

// The live starts, ascending, each with F[s], its prefix sums rounded to
// double and in full (for the extended cost) and its set K_s as a run of intervals in `pool`, and the estimates
// of the last evaluation (c, segment mean, 1 / length), as parallel arrays
// of `size` entries (their capacity only grows, and holds one entry beyond
// the list for the pairs of the lane loops).
struct Live {
  std::vector<int> start;
  std::vector<double> best;
  std::vector<double> sum;
  std::vector<double> sq;
  std::vector<std::size_t> off;
  std::vector<std::size_t> cnt;
  std::vector<Point> pt;
  std::vector<double> est;
  std::vector<double> est_mean;
  std::vector<double> est_inv;
  std::vector<double> p_sub;
  std::vector<double> p_up;
  std::vector<double> p_hsq;
  std::vector<double> p_lo;
  std::vector<double> p_hi;
  std::vector<Interval> pool;
  std::size_t size = 0;

  void reserve(std::size_t m) {
    if (start.size() >= m) return;
    const std::size_t cap = std::max<std::size_t>(16, 2 * m);
    start.resize(cap);
    best.resize(cap);
    sum.resize(cap);
    sq.resize(cap);
    off.resize(cap);
    cnt.resize(cap);
    pt.resize(cap);
    est.resize(cap);
    est_mean.resize(cap);
    est_inv.resize(cap);
    p_sub.resize(cap);
    p_up.resize(cap);
    p_hsq.resize(cap);
    p_lo.resize(cap);
    p_hi.resize(cap);
  }
};

// Bounds shared by every pair of positions, from the prefix pass.
struct Bounds {
  double d_sum;      // |S~ - S| for the double difference of two sums
  double d_sum_ld;   // the same for the extended segment sum
  double e_gap;      // error of the gap F[r] - F[s] - C(s, r) used
  double margin;     // M
  bool exact_pairs;  // gaps from the extended cost rather than estimates
  double x_min;
  double x_max;
};

}  // namespace

bool fpop_mean_search(const double* series, int n, const double* boundary_time,
                      std::ptrdiff_t n_times, const PeltSettings& settings,
                      const PeltHooks& hooks, std::vector<int>* changes) {
  if (settings.meanvar || n < 1) return false;
  const double penalty = settings.penalty;
  const double sigma2 = settings.sigma2;
  if (!(penalty >= 0) || !is_finite(penalty)) return false;
  if (!(sigma2 >= 1e-200 && sigma2 <= 1e200)) return false;
  if (std::isnan(settings.min_duration)) return false;
  if (n_times < static_cast<std::ptrdiff_t>(n) + 1) return false;
  for (int k = 0; k <= n; ++k) {
    if (!is_finite(boundary_time[k])) return false;
    if (k > 0 && boundary_time[k] < boundary_time[k - 1]) return false;
  }
  // Every observation within 1e150 (NaN fails), and the least and largest.
  double obs_min = HUGE_VAL;
  double obs_max = -HUGE_VAL;
  bool in_range = true;
  for (int k = 0; k < n; ++k) {
    const double v = series[k];
    in_range &= std::fabs(v) <= 1e150;
    obs_min = v < obs_min ? v : obs_min;
    obs_max = v > obs_max ? v : obs_max;
  }
  if (!in_range) return false;

  // F and the prefix sums are needed only from the oldest position not yet
  // admitted (next_start) on: long series keep them in a ring of a
  // power-of-two size that grows with that window, where the prefix sums
  // enter a block of positions ahead of the current end, formed in one
  // tight loop (no arrays of 48 bytes per position, whose fresh pages cost
  // more than forming the sums twice), and F at each end. Short series keep
  // every position (the ring's mask then takes every bit), from the first
  // pass.
#if defined(PELLANDRO_FPOP_RING)
  // A build for the checks streams every series, four positions a block,
  // so that short series take the ring's refills and growth too.
  constexpr int kBlock = 4;
  constexpr int kWhole = 0;
#else
  constexpr int kBlock = 512;
  constexpr int kWhole = 1 << 17;
#endif
  const std::size_t n_pos = static_cast<std::size_t>(n) + 1;
  const bool whole = n < kWhole;
  std::size_t ring_mask = whole ? ~std::size_t{0} : 2 * kBlock - 1;
  const std::size_t ring_size = whole ? n_pos : ring_mask + 1;
  std::unique_ptr<Point[]> ring_pt(new Point[ring_size]);
  std::unique_ptr<double[]> ring_f(new double[ring_size]);
  int filled = whole ? n : 0;  // the ring's prefix sums reach position filled

  // A first pass forms the prefix sums for the totals the bounds need
  // (as PrefixSums' totals: the largest |sum_at(p)|, the sum of them and
  // the sum of sq_at(p), in the order of positions) and the last point;
  // for long series the search forms them again as it goes.
  const double shift_d = series_shift(series, n);
  PrefixTotals totals;
  Point last{0, 0, 0, 0};
  {
    PrefixRun run(shift_d);
    double t_max = 0, t_abs = 0, t_sq = 0;
    for (int k = 0; k < n; ++k) {
      last = run.step(series[k]);
      if (whole) ring_pt[static_cast<std::size_t>(k) + 1] = last;
      const double a = std::fabs(last.sum_at());
      const double q = last.sq_at();
      if (a > t_max) t_max = a;
      t_abs += a;
      t_sq += q;
    }
    totals.max_abs_sum = t_max;
    totals.abs_sum = t_abs;
    totals.sq = t_sq;
  }
  const pelt::MeanCost exact{static_cast<long double>(sigma2)};

  // The observations as the sums see them, y = x - shift in long double;
  // the domain of the segment means is [min y, max y], rounded outwards.
  // Taking a constant off rounds monotonically, so min y = min x - shift.
  const long double shift = shift_d;
  const long double y_min = static_cast<long double>(obs_min) - shift;
  const long double y_max = static_cast<long double>(obs_max) - shift;
  double x_min = static_cast<double>(y_min);
  double x_max = static_cast<double>(y_max);
  if (x_min > y_min) x_min = std::nextafter(x_min, -HUGE_VAL);
  if (x_max < y_max) x_max = std::nextafter(x_max, HUGE_VAL);
  const double max_abs_x = std::max(std::fabs(x_min), std::fabs(x_max));
  // Observations near the subnormal range have costs whose rounding the
  // relative bounds below do not cover (all zero is exact).
  if (max_abs_x != 0 && max_abs_x < 1e-100) return false;

  // Error of the compensated prefix sums (pelt_sums.h) against the exact
  // sums of y and y^2: hi + lo holds every addition's rounding exactly
  // (two-sum), up to the rounding of the additions to lo, each within u_ld
  // of |lo| <= n u_ld max|hi|, and of lo to double (u |lo|); each square
  // rounds by u_ld of itself, at most u_ld b_n in all. Per prefix sum:
  // (u u_ld + n u_ld^2) times the sum of the prefix sums' sizes bounds the
  // former. A segment sum, hi_e - hi_s plus lo_e - lo_s, rounds twice more
  // within u_ld of its own size (below).
  // The sizes' sums come with the prefix sums, in the order of positions.
  double pre_sum = totals.abs_sum;
  double pre_sq = 2 * totals.sq;  // twice: generous
  const double max_abs_sum = totals.max_abs_sum;
  const double b_n = last.sq_at() * (1 + 4 * u);  // the largest sum of squares
  const double comp =
      1.02 * (u * u_ld + static_cast<double>(n) * u_ld * u_ld);
  pre_sum = comp * pre_sum + tiny;
  pre_sq = comp * pre_sq + 1.02 * u_ld * b_n + tiny;
  const double inv_sigma2 = 1 / sigma2;
  const double c_max = 1.05 * (b_n + 2 * pre_sq + tiny) * inv_sigma2;

  Bounds bd;
  bd.x_min = x_min;
  bd.x_max = x_max;
  // The extended cost (pelt_cost.h): segment sums within 2 pre + 2.1 u_ld
  // of their size of the exact ones; |S^2 - S*^2| / L <= 2 max|y| d + d^2
  // (L >= 1, |S| / L <= max|y|); the product, the division and the
  // subtraction round within u_ld of a value at most about b_n, the
  // division by sigma2 within u_ld, the rounding to double within u.
  bd.d_sum_ld = 1.02 * (2 * pre_sum + 4.2 * u_ld * max_abs_sum) + tiny;
  const double d_sq_ld = 1.02 * (2 * pre_sq + 2.1 * u_ld * b_n) + tiny;
  const double e_rss_ld =
      1.1 * (d_sq_ld + 2 * max_abs_x * bd.d_sum_ld +
             bd.d_sum_ld * bd.d_sum_ld + 3.2 * u_ld * b_n) +
      tiny;
  const double e_exact =
      1.05 * e_rss_ld * inv_sigma2 + 1.01 * u * c_max + tiny;
  // The double estimates from the prefix sums rounded to double: each
  // within u of its size more; rss~ = Q~ - S~ (S~ (1 / L)) rounds four
  // times within u of a value at most about b_n.
  bd.d_sum = 1.02 * (2 * pre_sum + 4 * u * max_abs_sum) + tiny;
  const double d_sq = 1.02 * (2 * pre_sq + 4 * u * b_n) + tiny;
  const double e_rss = 1.1 * (d_sq + 2 * max_abs_x * bd.d_sum +
                              bd.d_sum * bd.d_sum + 5.1 * u * b_n) +
                       tiny;
  const double e_est = 1.05 * (e_rss + 2.2 * u * b_n) * inv_sigma2 + tiny;
  // Any finite F is the computed total of an admissible segmentation: at
  // most every segment's cost (their rss sum to at most b_n), n penalties,
  // and each step's errors.
  const double f_max =
      1.1 * (c_max + static_cast<double>(n) * (penalty + 2 * e_exact)) +
      penalty + tiny;
  // |computed c - true c| and |estimated c - true c|, c = F[s] + C(s, t).
  const double c_err = e_exact + 1.1 * u * (c_max + f_max);
  const double c_err_est = e_est + 1.1 * u * (c_max + f_max);
  bd.margin = 2 * c_err + 2.2 * u * (c_max + f_max + penalty) + tiny;
  // The gap F[r] - c, from the estimate or from the computed c.
  const double gap_round = 4.4 * u * (2 * f_max + c_max + bd.margin) + tiny;
  const double e_gap_est = c_err_est + gap_round;
  const double e_gap_exact = c_err + gap_round;
  // Where the estimates are coarse beside the penalty, admission pairs
  // use the extended cost instead (slower, as tight as the margin).
  bd.exact_pairs = e_gap_est > 1e-4 * (1 + penalty);
  bd.e_gap = bd.exact_pairs ? e_gap_exact : e_gap_est;
  if (!is_finite(bd.margin) || !is_finite(e_gap_est) ||
      !is_finite(bd.d_sum) || !is_finite(f_max)) {
    return false;
  }
  // A margin that is not small beside the penalty and the cost of one
  // observation (about 1) prunes little: sums far from zero or after a huge
  // value carry rounding errors that large. The pruned search, which only
  // needs the computed costs themselves, is then much faster.
  if (bd.margin > 1e-3 * (1 + penalty)) return false;

  const double inf = std::numeric_limits<double>::infinity();
  ring_pt[0] = Point{0, 0, 0, 0};
  ring_f[0] = -penalty;
  // Every last_change[e] is written (0 where no start is admitted yet), so
  // it needs no fill.
  std::unique_ptr<int[]> last_change(new int[n_pos]);
  last_change[0] = 0;
  PrefixRun run(shift_d);

  // |estimated c - computed c|.
  const double est_err = c_err_est + c_err + tiny;

  Live live;
  // K_r of the start being admitted (k_new[0 .. k_cnt - 1]) and a scratch
  // run for the subtraction; a subtraction adds at most one interval, so
  // m + 1 intervals hold K_r after pairing with m live starts.
  std::vector<Interval> k_buf;
  std::vector<Interval> k_scratch;
  Interval* k_new = nullptr;
  Interval* k_tmp = nullptr;
  std::size_t k_cnt = 0;
  // Ends whose evaluation filled est, est_mean and est_inv for the current
  // list (-1 once the list has changed since).
  int est_end = -1;

  // K_r minus the closed interval [lo, hi], kept a superset: the pieces
  // left on either side keep their end points.
  auto subtract = [&](double lo, double hi) {
    std::size_t t = 0;
    for (std::size_t j = 0; j < k_cnt; ++j) {
      const Interval iv = k_new[j];
      if (iv.hi < lo || iv.lo > hi) {
        k_tmp[t++] = iv;
        continue;
      }
      if (iv.lo < lo) k_tmp[t++] = Interval{iv.lo, lo};
      if (iv.hi > hi) k_tmp[t++] = Interval{hi, iv.hi};
    }
    std::swap(k_new, k_tmp);
    k_cnt = t;
  };

  // Admits start r: pairs it with every live start s < r, intersecting K_s
  // in place (a set never gains intervals, and the runs move only towards
  // the front of the pool) and forming K_r.
  auto admit = [&](int r) {
    const std::size_t slot = static_cast<std::size_t>(r) & ring_mask;
    const double f_r = ring_f[slot];
    const Point& p_r = ring_pt[slot];
    const double a_r = p_r.sum_at();
    const double b_r = p_r.sq_at();
    const std::size_t m = live.size;
    live.reserve(m + 2);  // r, and one entry beyond
    if (k_buf.size() < m + 2) {
      k_buf.resize(2 * m + 2);
      k_scratch.resize(2 * m + 2);
    }
    k_new = k_buf.data();
    k_tmp = k_scratch.data();
    k_new[0] = Interval{bd.x_min, bd.x_max};
    k_cnt = 1;
    // The evaluation at end r formed the same estimates for this list.
    const bool reuse = (est_end == r) && !bd.exact_pairs;
    int* start = live.start.data();
    double* best = live.best.data();
    double* sum = live.sum.data();
    double* sq = live.sq.data();
    std::size_t* off = live.off.data();
    std::size_t* cnt = live.cnt.data();
    Point* pt = live.pt.data();
    const double* e_c = live.est.data();
    const double* e_inv = live.est_inv.data();
    // First pass, without branches on the data: per live start the mean,
    // the radius of the interval where s beats r (by more than M; none
    // where sub_rad is not positive), the bound `up` (negative: r beats s
    // everywhere) and the interval [lo, hi] outside of which r beats s (by
    // more than M; every mu where hi_sq is not finite).
    double* p_mean = live.est_mean.data();  // the estimates' means if reused
    double* p_sub = live.p_sub.data();
    double* p_up = live.p_up.data();
    double* p_hsq = live.p_hsq.data();
    double* p_lo = live.p_lo.data();
    double* p_hi = live.p_hi.data();
    // Locals, so that the loops keep them in registers.
    const double e_gap = bd.e_gap;
    const double margin = bd.margin;
    const double d_sum = bd.d_sum;
    // sigma2 with the factors that bound the products' rounding, rounded
    // as the products were: the same four roundings per radius.
    const double k_lo = (1 - 4 * u) * sigma2 * (1 - 6 * u);
    const double k_hi = (1 + 4 * u) * sigma2 * (1 + 6 * u);
    // The radii from the mean, the estimate c_s, its 1 / length and the
    // mean's error bound, the same expressions whichever way those came.
    auto radii = [&](std::size_t i, double mean, double c_s, double inv_len,
                     double d_mean) {
      const double gap = f_r - c_s;
      // s beats r by more than M where (mu - m)^2 < (gap - M) sigma2 / L.
      const double lo_sq =
          (gap - e_gap - margin) * k_lo * inv_len;
      const bool sub = lo_sq > 0 && is_finite(lo_sq);
      const double r_lo = std::sqrt(sub ? lo_sq : 0) * (1 - 2 * u);
      const double rad_lo =
          r_lo - d_mean - 2.1 * u * (std::fabs(mean) + r_lo);
      // r beats s by more than M where (mu - m)^2 > (gap + M) sigma2 / L.
      const double up = (gap + e_gap + margin);
      const double hi_sq = up * k_hi * inv_len;
      const double r_hi =
          std::sqrt(hi_sq > 0 && is_finite(hi_sq) ? hi_sq : 0) * (1 + 2 * u);
      const double rad_hi = r_hi + d_mean + 2.1 * u * (std::fabs(mean) + r_hi);
      p_mean[i] = mean;
      p_sub[i] = sub ? rad_lo : 0;
      p_up[i] = up;
      p_hsq[i] = hi_sq;
      p_lo[i] = mean - rad_hi;
      p_hi[i] = mean + rad_hi;
    };
    if (reuse) {
      std::size_t i = 0;
#if defined(__SSE2__)
      // Two starts at a time: the same operations in the same order, each
      // rounded as the scalar ones (no fused multiply-adds). An odd last
      // start takes a pair too: the entry after it (within the arrays'
      // capacity, which exceeds the list by one) gets values never read.
      {
        const __m128d v_d_sum = _mm_set1_pd(1.01 * d_sum);
        const __m128d v_u21 = _mm_set1_pd(2.1 * u);
        const __m128d v_tiny = _mm_set1_pd(tiny);
        const __m128d v_f_r = _mm_set1_pd(f_r);
        const __m128d v_e_gap = _mm_set1_pd(e_gap);
        const __m128d v_margin = _mm_set1_pd(margin);
        const __m128d v_k_lo = _mm_set1_pd(k_lo);
        const __m128d v_k_hi = _mm_set1_pd(k_hi);
        const __m128d v_lo2 = _mm_set1_pd(1 - 2 * u);
        const __m128d v_hi2 = _mm_set1_pd(1 + 2 * u);
        const __m128d v_zero = _mm_setzero_pd();
        const __m128d v_max = _mm_set1_pd(DBL_MAX);
        const __m128d v_abs = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        for (; i < m; i += 2) {
          const __m128d inv_len = _mm_loadu_pd(e_inv + i);
          const __m128d mean = _mm_loadu_pd(p_mean + i);
          const __m128d a_mean = _mm_and_pd(mean, v_abs);
          const __m128d d_mean = _mm_add_pd(
              _mm_add_pd(_mm_mul_pd(v_d_sum, inv_len), _mm_mul_pd(v_u21, a_mean)),
              v_tiny);
          const __m128d gap = _mm_sub_pd(v_f_r, _mm_loadu_pd(e_c + i));
          const __m128d lo_sq = _mm_mul_pd(
              _mm_mul_pd(_mm_sub_pd(_mm_sub_pd(gap, v_e_gap), v_margin), v_k_lo),
              inv_len);
          const __m128d sub = _mm_and_pd(
              _mm_cmpgt_pd(lo_sq, v_zero),
              _mm_cmple_pd(_mm_and_pd(lo_sq, v_abs), v_max));
          const __m128d r_lo = _mm_mul_pd(_mm_sqrt_pd(_mm_and_pd(sub, lo_sq)), v_lo2);
          const __m128d rad_lo = _mm_sub_pd(
              _mm_sub_pd(r_lo, d_mean),
              _mm_mul_pd(v_u21, _mm_add_pd(a_mean, r_lo)));
          const __m128d up = _mm_add_pd(_mm_add_pd(gap, v_e_gap), v_margin);
          const __m128d hi_sq =
              _mm_mul_pd(_mm_mul_pd(up, v_k_hi), inv_len);
          const __m128d ok = _mm_and_pd(
              _mm_cmpgt_pd(hi_sq, v_zero),
              _mm_cmple_pd(_mm_and_pd(hi_sq, v_abs), v_max));
          const __m128d r_hi = _mm_mul_pd(_mm_sqrt_pd(_mm_and_pd(ok, hi_sq)), v_hi2);
          const __m128d rad_hi = _mm_add_pd(
              _mm_add_pd(r_hi, d_mean), _mm_mul_pd(v_u21, _mm_add_pd(a_mean, r_hi)));
          _mm_storeu_pd(p_sub + i, _mm_and_pd(sub, rad_lo));
          _mm_storeu_pd(p_up + i, up);
          _mm_storeu_pd(p_hsq + i, hi_sq);
          _mm_storeu_pd(p_lo + i, _mm_sub_pd(mean, rad_hi));
          _mm_storeu_pd(p_hi + i, _mm_add_pd(mean, rad_hi));
        }
      }
#endif
      for (; i < m; ++i) {
        const double inv_len = e_inv[i];
        const double mean = p_mean[i];
        const double d_mean =
            1.01 * d_sum * inv_len + 2.1 * u * std::fabs(mean) + tiny;
        radii(i, mean, e_c[i], inv_len, d_mean);
      }
    } else {
      for (std::size_t i = 0; i < m; ++i) {
        const int s = start[i];
        const double inv_len = 1 / static_cast<double>(r - s);
        double mean;
        double c_s;  // estimated F[s] + C(s, r)
        double d_mean;
        if (bd.exact_pairs) {
          const long double len_ld = static_cast<long double>(r - s);
          mean = static_cast<double>(segment_sum(pt[i], p_r) / len_ld);
          c_s = exact.exact(len_ld, segment_rss(pt[i], p_r, len_ld)) + best[i];
          d_mean = 1.01 * bd.d_sum_ld * inv_len + 1.1 * u * std::fabs(mean) +
                   tiny;
        } else {
          const double sm = a_r - sum[i];
          mean = sm * inv_len;
          double rss = (b_r - sq[i]) - sm * mean;
          if (rss < 0) rss = 0;
          c_s = rss * inv_sigma2 + best[i];
          d_mean = 1.01 * d_sum * inv_len + 2.1 * u * std::fabs(mean) + tiny;
        }
        radii(i, mean, c_s, inv_len, d_mean);
      }
    }
    // Second pass: K_r loses the intervals where a live start beats r, then
    // each K_s is intersected in place, in order (a set never gains
    // intervals, and the runs move only towards the front of the pool).
    // K_r takes the newest start first: its intervals, as long as they
    // overlap, make one hole [h_lo, h_hi] in the domain (the newest starts,
    // the shortest segments, beat r over the widest intervals, which mostly
    // hold those of the older ones). The first interval clear of the hole
    // ends it: K_r is then formed from the hole and loses the remaining
    // intervals one by one. Either way K_r is the domain minus the union of
    // the same closed intervals (their end points kept).
    {
      std::size_t i = m;
      bool hole = false;
      bool clear = false;
      double h_lo = 0;
      double h_hi = 0;
      while (i > 0) {
        const double rad_lo = p_sub[i - 1];
        if (!(rad_lo > 0)) {
          --i;
          continue;
        }
        const double lo = p_mean[i - 1] - rad_lo;
        const double hi = p_mean[i - 1] + rad_lo;
        if (!hole) {
          h_lo = lo;
          h_hi = hi;
          hole = true;
        } else if (lo <= h_hi && hi >= h_lo) {
          h_lo = lo < h_lo ? lo : h_lo;
          h_hi = hi > h_hi ? hi : h_hi;
        } else {
          clear = true;
          break;
        }
        --i;
      }
      if (hole) {
        k_cnt = 0;
        if (bd.x_min < h_lo) {
          k_new[k_cnt++] = Interval{bd.x_min, std::min(h_lo, bd.x_max)};
        }
        if (h_hi < bd.x_max) {
          k_new[k_cnt++] = Interval{std::max(h_hi, bd.x_min), bd.x_max};
        }
      }
      if (clear) {
        for (; i > 0 && k_cnt != 0; --i) {
          const double rad_lo = p_sub[i - 1];
          if (rad_lo > 0) {
            subtract(p_mean[i - 1] - rad_lo, p_mean[i - 1] + rad_lo);
          }
        }
      }
    }
    std::size_t kept = 0;
    std::size_t pool_end = 0;
    Interval* pool = live.pool.data();
    for (std::size_t i = 0; i < m; ++i) {
      if (p_up[i] < 0) continue;  // s is beaten everywhere: dropped
      const std::size_t o = off[i];
      const std::size_t c = cnt[i];
      const std::size_t new_off = pool_end;
      if (!is_finite(p_hsq[i])) {
        for (std::size_t j = o; j < o + c; ++j) pool[pool_end++] = pool[j];
      } else {
        const double lo = p_lo[i];
        const double hi = p_hi[i];
        for (std::size_t j = o; j < o + c; ++j) {
          const double a = std::max(pool[j].lo, lo);
          const double b = std::min(pool[j].hi, hi);
          pool[pool_end] = Interval{a, b};
          pool_end += (a <= b);
        }
      }
      const std::size_t new_cnt = pool_end - new_off;
      if (new_cnt == 0) continue;
      if (kept != i) {  // entries move only once a start has been dropped
        start[kept] = start[i];
        best[kept] = best[i];
        sum[kept] = sum[i];
        sq[kept] = sq[i];
        pt[kept] = pt[i];
      }
      off[kept] = new_off;
      cnt[kept] = new_cnt;
      ++kept;
    }
    if (k_cnt != 0) {
      if (live.pool.size() < pool_end + k_cnt) {
        live.pool.resize(2 * (pool_end + k_cnt));
      }
      std::copy(k_new, k_new + k_cnt, live.pool.data() + pool_end);
      live.start[kept] = r;
      live.best[kept] = f_r;
      live.sum[kept] = a_r;
      live.sq[kept] = b_r;
      live.pt[kept] = p_r;
      live.off[kept] = pool_end;
      live.cnt[kept] = k_cnt;
      ++kept;
    }
    live.size = kept;
    est_end = -1;
  };

  int next_start = 0;
  bool any_admitted = false;
  double f_n = inf;
  for (int e = 1; e <= n; ++e) {
    // The ring holds positions next_start .. filled (F up to e - 1).
    if (e > filled) {
      const int to = std::min(n, filled + kBlock);
      if (static_cast<std::size_t>(to - next_start) > ring_mask) {
        std::size_t mask = ring_mask;
        while (static_cast<std::size_t>(to - next_start) > mask) {
          mask = 2 * mask + 1;
        }
        std::unique_ptr<Point[]> pt_new(new Point[mask + 1]);
        std::unique_ptr<double[]> f_new(new double[mask + 1]);
        for (int p = next_start; p <= filled; ++p) {
          pt_new[static_cast<std::size_t>(p) & mask] =
              ring_pt[static_cast<std::size_t>(p) & ring_mask];
          f_new[static_cast<std::size_t>(p) & mask] =
              ring_f[static_cast<std::size_t>(p) & ring_mask];
        }
        ring_pt.swap(pt_new);
        ring_f.swap(f_new);
        ring_mask = mask;
      }
      Point* ring = ring_pt.get();
      for (int p = filled + 1; p <= to; ++p) {
        ring[static_cast<std::size_t>(p) & ring_mask] = run.step(series[p - 1]);
      }
      filled = to;
    }
    const std::size_t slot_e = static_cast<std::size_t>(e) & ring_mask;
    const Point& p_e = ring_pt[slot_e];  // the prefix sums at end e
    ring_f[slot_e] = inf;
    last_change[e] = 0;
    // Admission, as in the pruned search; with these times no read warns.
    const int first_new = next_start;
    next_start = pelt::admit_through(
        next_start, e, settings,
        [boundary_time](int p) { return boundary_time[p]; });
    for (int p = first_new; p < next_start; ++p) {
      if (p == 0 ||
          is_finite(ring_f[static_cast<std::size_t>(p) & ring_mask])) {
        admit(p);
        any_admitted = true;
      }
    }
    if (!any_admitted) continue;

    // Evaluation. Every live start gets a double estimate of c, within
    // est_err of the computed c (both within c_err of the true c). Those
    // whose estimate is above the least upper bound by more than the
    // rounding of adding the penalty cannot reach the least total; the rest
    // are evaluated with the extended-precision cost, in ascending order
    // with a strict comparison: ties go to the smallest start.
    const double a_e = p_e.sum_at();
    const double b_e = p_e.sq_at();
    const std::size_t m = live.size;
    const int* st = live.start.data();
    const double* f_s = live.best.data();
    double least = inf;
    {
      const double* sm_s = live.sum.data();
      const double* sq_s = live.sq.data();
      double* c_est = live.est.data();
      double* m_est = live.est_mean.data();
      double* i_est = live.est_inv.data();
      const double end = static_cast<double>(e);
      std::size_t i = 0;
#if defined(__SSE2__)
      // Two starts at a time, as the scalar loop rounds them; an odd last
      // start takes a pair too, whose second entry (within the arrays'
      // capacity) is never read and stays out of the least.
      {
        const __m128d v_end = _mm_set1_pd(end);
        const __m128d v_one = _mm_set1_pd(1.0);
        const __m128d v_a = _mm_set1_pd(a_e);
        const __m128d v_b = _mm_set1_pd(b_e);
        const __m128d v_inv_s2 = _mm_set1_pd(inv_sigma2);
        const __m128d v_zero = _mm_setzero_pd();
        __m128d v_least = _mm_set1_pd(inf);
        for (; i < m; i += 2) {
          const __m128d start_d = _mm_cvtepi32_pd(
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(st + i)));
          const __m128d inv_len = _mm_div_pd(v_one, _mm_sub_pd(v_end, start_d));
          const __m128d sm = _mm_sub_pd(v_a, _mm_loadu_pd(sm_s + i));
          const __m128d mean = _mm_mul_pd(sm, inv_len);
          __m128d rss = _mm_sub_pd(_mm_sub_pd(v_b, _mm_loadu_pd(sq_s + i)),
                                   _mm_mul_pd(sm, mean));
          rss = _mm_andnot_pd(_mm_cmplt_pd(rss, v_zero), rss);
          const __m128d c =
              _mm_add_pd(_mm_mul_pd(rss, v_inv_s2), _mm_loadu_pd(f_s + i));
          _mm_storeu_pd(c_est + i, c);
          _mm_storeu_pd(m_est + i, mean);
          _mm_storeu_pd(i_est + i, inv_len);
          v_least = i + 2 <= m
                        ? _mm_min_pd(c, v_least)
                        : _mm_move_sd(v_least, _mm_min_sd(c, v_least));
        }
        const double l0 = _mm_cvtsd_f64(v_least);
        const double l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(v_least, v_least));
        least = l0 < l1 ? l0 : l1;
      }
#endif
      for (; i < m; ++i) {
        const double inv_len = 1 / (end - st[i]);
        const double sm = a_e - sm_s[i];
        const double mean = sm * inv_len;
        double rss = (b_e - sq_s[i]) - sm * mean;
        rss = rss < 0 ? 0 : rss;
        const double c = rss * inv_sigma2 + f_s[i];
        c_est[i] = c;
        m_est[i] = mean;
        i_est[i] = inv_len;
        least = c < least ? c : least;
      }
    }
    est_end = e;
    const double hi = least + est_err;
    const double reach =
        hi + 8 * u * (std::fabs(hi) + penalty) + est_err + tiny;
    double best = inf;
    int choice = 0;
    const double* c_est = live.est.data();
    const Point* pt_s = live.pt.data();
    for (std::size_t i = 0; i < m; ++i) {
      if (!(c_est[i] <= reach)) continue;
      const int s = st[i];
      const long double len_ld = static_cast<long double>(e - s);
      const double total =
          exact.exact(len_ld, segment_rss(pt_s[i], p_e, len_ld)) + f_s[i] +
          penalty;
      if (total < best) {
        best = total;
        choice = s;
      }
    }
    ring_f[slot_e] = best;
    last_change[e] = choice;
    if (e == n) f_n = best;

    pelt::poll_interrupt(hooks, e);
  }
  // As pelt::change_points(): the walk back from n, none when F[n] is not
  // finite.
  changes->clear();
  if (is_finite(f_n)) {
    for (int p = last_change[n]; p > 0; p = last_change[p]) {
      changes->push_back(p);
    }
    std::reverse(changes->begin(), changes->end());
  }
  return true;
}

}  // namespace pellandro
