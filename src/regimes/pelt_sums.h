// Prefix sums of a series for the segment costs of the change-point search:
// the one place where the sums are formed, so that every search over them
// reads the same segment sums and residual sums of squares (no R headers).
//
// Accuracy. Q - S^2 / L cancels: its rounding is relative to the sums, not
// to the residual sum of squares. Two things keep it small.
// - Shift. The costs do not change when a constant is taken from every
//   observation, so the sums are formed over y = x - m, with m the median
//   finite element (the lower one for an even count): data far from zero
//   (timestamps, x + 1e9) sum as if they sat at zero, and integer data stay
//   integers, whose sums are exact. Without a finite element, m = 0.
// - Compensation. Each prefix sum is a pair hi + lo: hi is the running sum
//   in long double and lo gathers the exact rounding error of every
//   addition (two-sum), so a prefix sum is good to about u_ld^2 of its size
//   rather than n u_ld. One huge value then no longer leaves an error of
//   u_ld times its square in every later segment. lo is stored as a double,
//   which it fits with room to spare (|lo| <= n u_ld |hi|).
// A segment sum is (hi_e - hi_s) + (lo_e - lo_s): its error is about u_ld of
// the segment's own sum, plus u_ld^2 of the prefix sums.
//
// A NaN or infinite observation makes lo NaN from its position on, so
// every segment ending after it has NaN sums, as with plain sums.
#ifndef PELLANDRO_REGIMES_PELT_SUMS_H
#define PELLANDRO_REGIMES_PELT_SUMS_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace pellandro {

// The median finite element of x[0 .. n-1] (the lower median for an even
// count), or 0 when there is none.
//
// Long series select without copying them: the finite values ordered as
// their bit patterns (flipped so that unsigned order is numeric order), a
// histogram of 16 bits below the part common to the least and the largest
// picks the bucket that holds the median, and only that bucket is copied
// and selected in. A zero median (whose sign the selection of equal values
// decides) is selected among all values, as for short series.
inline double series_shift_select(const double* x, int n) {
  std::vector<double> finite;
  finite.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    if (std::fabs(x[k]) <= DBL_MAX) finite.push_back(x[k]);
  }
  if (finite.empty()) return 0;
  const std::size_t mid = (finite.size() - 1) / 2;
  std::nth_element(finite.begin(), finite.begin() + mid, finite.end());
  return finite[mid];
}

inline std::uint64_t series_order_key(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return (b >> 63) != 0 ? ~b : (b | (std::uint64_t{1} << 63));
}

inline double series_shift(const double* x, int n) {
  if (n < 65536) return series_shift_select(x, n);
  std::size_t count = 0;
  std::uint64_t k_min = ~std::uint64_t{0};
  std::uint64_t k_max = 0;
  for (int k = 0; k < n; ++k) {
    if (!(std::fabs(x[k]) <= DBL_MAX)) continue;
    const std::uint64_t key = series_order_key(x[k]);
    ++count;
    k_min = key < k_min ? key : k_min;
    k_max = key > k_max ? key : k_max;
  }
  if (count == 0) return 0;
  const std::size_t mid = (count - 1) / 2;
  int top = 63;
  while (top > 0 && (((k_min ^ k_max) >> top) & 1) == 0) --top;
  const int sh = top >= 15 ? top - 15 : 0;
  std::vector<std::size_t> hist(std::size_t{1} << 16, 0);
  for (int k = 0; k < n; ++k) {
    if (!(std::fabs(x[k]) <= DBL_MAX)) continue;
    ++hist[(series_order_key(x[k]) >> sh) & 0xffff];
  }
  std::size_t bucket = 0;
  std::size_t below = 0;
  while (below + hist[bucket] <= mid) below += hist[bucket++];
  std::vector<double> in_bucket;
  in_bucket.reserve(hist[bucket]);
  for (int k = 0; k < n; ++k) {
    if (!(std::fabs(x[k]) <= DBL_MAX)) continue;
    if (((series_order_key(x[k]) >> sh) & 0xffff) == bucket) {
      in_bucket.push_back(x[k]);
    }
  }
  const std::size_t rank = mid - below;
  std::nth_element(in_bucket.begin(), in_bucket.begin() + rank,
                   in_bucket.end());
  const double m = in_bucket[rank];
  return m == 0 ? series_shift_select(x, n) : m;
}

// Totals over the prefix sums rounded to double (sum_at(), sq_at()) at
// positions 0 .. n, accumulated in that order as the sums are formed: the
// largest |sum_at(p)|, the sum of |sum_at(p)| and the sum of sq_at(p).
struct PrefixTotals {
  double max_abs_sum = 0;
  double abs_sum = 0;
  double sq = 0;
};

class PrefixSums {
 public:
  // The arrays are written once, position by position (no zero fill
  // first): fresh memory is touched a single time.
  PrefixSums(const double* x, int n, PrefixTotals* totals = nullptr)
      : shift_(series_shift(x, n)),
        sum_hi_(new long double[static_cast<std::size_t>(n) + 1]),
        sum_lo_(new double[static_cast<std::size_t>(n) + 1]),
        sq_hi_(new long double[static_cast<std::size_t>(n) + 1]),
        sq_lo_(new double[static_cast<std::size_t>(n) + 1]) {
    sum_hi_[0] = 0;
    sum_lo_[0] = 0;
    sq_hi_[0] = 0;
    sq_lo_[0] = 0;
    if (totals != nullptr) fill<true>(x, n, totals);
    else fill<false>(x, n, totals);
  }
  PrefixSums(const PrefixSums&) = delete;
  PrefixSums& operator=(const PrefixSums&) = delete;

  // The constant taken from every observation.
  double shift() const { return shift_; }
  // Observation k after the shift, rounded to double.
  static double shifted(const double* x, int k, double shift) {
    return static_cast<double>(static_cast<long double>(x[k]) -
                               static_cast<long double>(shift));
  }

  // Prefix sums of the first p shifted observations and of their squares,
  // rounded to double (for estimates).
  double sum_at(int p) const {
    return static_cast<double>(sum_hi_[p] + sum_lo_[p]);
  }
  double sq_at(int p) const {
    return static_cast<double>(sq_hi_[p] + sq_lo_[p]);
  }

  // Sum and sum of squares of the segment [s, e) of the shifted series.
  long double sum(int s, int e) const {
    return (sum_hi_[e] - sum_hi_[s]) +
           (static_cast<long double>(sum_lo_[e]) - sum_lo_[s]);
  }
  long double sq(int s, int e) const {
    return (sq_hi_[e] - sq_hi_[s]) +
           (static_cast<long double>(sq_lo_[e]) - sq_lo_[s]);
  }

  // Residual sum of squares of [s, e) about its mean, clamped at 0 (a NaN
  // stays NaN), with the length as long double.
  long double rss(int s, int e, long double len) const {
    return rss_of(sum(s, e), sq(s, e), len);
  }
  // The same from a segment's sum and sum of squares.
  static long double rss_of(long double sm, long double sq, long double len) {
    long double r = sq - sm * sm / len;
    if (r < 0) r = 0;
    return r;
  }

  // hi + lo += t, with the rounding error of hi + t added to lo exactly
  // (Knuth's two-sum; no assumption on the magnitudes). A search that
  // forms the prefix sums as it goes takes this step, in this order
  // (y = x[k] - shift in long double, its sum, then its square), and
  // rounds lo to double where they are stored.
  static void add(long double* hi, long double* lo, long double t) {
    const long double s = *hi + t;
    const long double bp = s - *hi;
    const long double err = (*hi - (s - bp)) + (t - bp);
    *hi = s;
    *lo += err;
  }

 private:

  template <bool kTotals>
  void fill(const double* x, int n, PrefixTotals* totals) {
    const long double m = shift_;
    long double s_hi = 0, s_lo = 0, q_hi = 0, q_lo = 0;
    // Position 0: sum_at(0) = sq_at(0) = 0.
    double t_max = 0, t_abs = 0, t_sq = 0;
    for (int k = 0; k < n; ++k) {
      const long double y = static_cast<long double>(x[k]) - m;
      add(&s_hi, &s_lo, y);
      add(&q_hi, &q_lo, y * y);
      const double s_lo_d = static_cast<double>(s_lo);
      const double q_lo_d = static_cast<double>(q_lo);
      sum_hi_[k + 1] = s_hi;
      sum_lo_[k + 1] = s_lo_d;
      sq_hi_[k + 1] = q_hi;
      sq_lo_[k + 1] = q_lo_d;
      if (kTotals) {
        // As sum_at() and sq_at() read them back.
        const double a = std::fabs(static_cast<double>(
            s_hi + static_cast<long double>(s_lo_d)));
        const double q =
            static_cast<double>(q_hi + static_cast<long double>(q_lo_d));
        if (a > t_max) t_max = a;
        t_abs += a;
        t_sq += q;
      }
    }
    if (kTotals) {
      totals->max_abs_sum = t_max;
      totals->abs_sum = t_abs;
      totals->sq = t_sq;
    }
  }

  double shift_;
  std::unique_ptr<long double[]> sum_hi_;
  std::unique_ptr<double[]> sum_lo_;
  std::unique_ptr<long double[]> sq_hi_;
  std::unique_ptr<double[]> sq_lo_;
};

}  // namespace pellandro

#endif
