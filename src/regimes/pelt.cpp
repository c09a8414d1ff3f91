#include "regimes/pelt.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "regimes/pelt_cost.h"
#include "regimes/pelt_fpop.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Four-lane estimates for the mean-and-variance cost where the processor has
// AVX2, chosen at run time; the library is built for plain x86-64.
#if defined(__SSE2__) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#define PELLANDRO_PELT_AVX2 1
#include <immintrin.h>
#endif

// Names: F = best_cost, F[e] the least penalised cost of the first e
// observations (F[0] = -penalty, so that F[e] is the sum of the segment costs
// plus penalty per change point); C(s, e) the cost of segment [s, e);
// c = F[s] + C(s, e) the candidate cost of start s at end e, and
// c + penalty its total. u is the unit roundoff of double (2^-53), u_ld that
// of long double.
//
// Arithmetic. The prefix sums, the residual sum of squares and the
// logarithm are extended precision (long double, logl), rounded to double
// once per segment cost; call this the exact cost. Forming it for every
// candidate at every end is slow on x87, so each end first forms a
// double-precision estimate of every c together with a rigorous bound on
// its distance from the exact c, and forms the exact c only where the bound
// leaves a decision open: for the candidates that may reach the least total
// (ties included), and for those that may lie on either side of the pruning
// threshold. Every decision, and every stored F, is therefore that of the
// exact costs; the estimates only choose where exact work is needed. A
// non-finite value anywhere leaves the decisions open and takes the exact
// path.
//
// Pruning. With a superadditive cost (C(s, t) >= C(s, e) + C(e, t) for
// s < e < t), a start s with F[s] + C(s, e) > F[e] is beaten by e at every
// later end t, strictly, and can be dropped -- but only once e is itself a
// candidate. Under the length and span constraints e is admitted some ends
// after e, and until then s may still be the best start. So a start that
// fails the test at an end e with finite F[e] is marked with e (`kill_at`)
// and stays a candidate until e is admitted, when it is dropped before the
// next evaluation. An end whose F is not finite is never admitted, so it
// marks nothing. Positions are admitted in ascending order: the first mark
// is the first to take effect, and keeping only it is enough. At every end
// each dropped start has a strictly better start present, so the result is
// the minimum over all admissible segmentations, ties going to the smallest
// start as in an exhaustive search. Without constraints e is admitted at
// the very next end, and this is the plain PELT rule.
//
// Order within an end. The pruning test of end e needs F[e], known only
// after every candidate has been evaluated at e; it is applied at the start
// of end e + 1, after the admission scan there, in one pass with the drop
// of the candidates beaten by the ends just admitted.

namespace pellandro {
namespace {

// No mark: larger than every position, so `kill_at < next_start` alone
// tells that the marking end has been admitted.
const int no_kill = INT_MAX;

const double u = std::numeric_limits<double>::epsilon() / 2;
const double u_ld =
    static_cast<double>(std::numeric_limits<long double>::epsilon() / 2);
// Absolute slack for results near the subnormal range, where relative
// rounding bounds do not hold.
const double tiny = 1e-290;
// The error bound of a value that decides nothing: the exact c is needed.
const double open = std::numeric_limits<double>::infinity();

inline bool is_finite(double v) { return std::fabs(v) <= DBL_MAX; }

using pelt::MeanCost;
using pelt::MeanVarCost;

// The candidate lists, one entry per candidate start, ascending. Beside the
// start and its mark each entry keeps F[s] and the prefix sums at s rounded
// to double, so that the estimates read contiguous memory; `cost` and `err`
// hold c at the last evaluated end and the bound on its error (0 when
// exact, `open` when unknown).
struct Candidates {
  std::vector<int> start;
  std::vector<int> kill_at;
  std::vector<double> best;
  std::vector<double> sum;
  std::vector<double> sq;
  std::vector<double> cost;
  std::vector<double> err;

  std::size_t size() const { return start.size(); }
  void push(int s, double f, double sm, double q) {
    start.push_back(s);
    kill_at.push_back(no_kill);
    best.push_back(f);
    sum.push_back(sm);
    sq.push_back(q);
    cost.push_back(0);
    err.push_back(open);
  }
  void move(std::size_t to, std::size_t from) {
    start[to] = start[from];
    best[to] = best[from];
    sum[to] = sum[from];
    sq[to] = sq[from];
  }
  void truncate(std::size_t n) {
    start.resize(n);
    kill_at.resize(n);
    best.resize(n);
    sum.resize(n);
    sq.resize(n);
    cost.resize(n);
    err.resize(n);
  }
};

// What an end contributes to every estimate: the rounded prefix sums at e
// (A, B), a bound on the error of the estimated rss of every segment ending
// at e, and max |F[s]| over the candidates.
//
// The rss bound. With S* and Q* the exact differences of the extended sums
// and a, b the rounded sums at s: |S~ - S*| <= D = 2.01u (|A| + |a|)
// <= 4.02u max|cum_sum|; |S~^2/L - S*^2/L| <= (2D|S~| + D^2)/L
// + 3.2u S~^2/L, where |S~|/L <= max|x| + D and S*^2/L <= Q* <= B
// (Cauchy-Schwarz); |Q~ - Q*| <= 2.2u (B + b) <= 4.4u B, since the sums of
// squares do not decrease; 1.2u B for the last subtraction. The exact rss is
// within 5 u_ld B of the real value. A margin of 1.25 covers the
// second-order terms. Clamping at 0 does not widen the bound.
struct EndTerms {
  double sum_e;
  double sq_e;
  double rss_err;
  double max_best;
};

inline double rss_bound(double sq_e, double max_abs_sum, double max_abs_x) {
  const double d = 4.02 * u * max_abs_sum;
  return 1.25 * ((8.8 * u + 5 * u_ld) * sq_e + 2 * d * max_abs_x +
                 3 * d * d) +
         tiny;
}

inline double estimate_rss(const EndTerms& t, double sum_s, double sq_s,
                           double inv_len) {
  const double s = t.sum_e - sum_s;
  const double q = t.sq_e - sq_s;
  const double rss = q - s * s * inv_len;
  return rss < 0 ? 0 : rss;
}

// Bounds over one block of consecutive candidates: the least lower bound
// and the least and largest upper bound of c, and the least mark. A
// candidate without an estimate counts as -inf / +inf.
struct BlockStats {
  double lo;
  double least_up;
  double up;
  int kill;
};

inline BlockStats block_stats(const Candidates& cand, std::size_t i0,
                              std::size_t i1) {
  const double inf = std::numeric_limits<double>::infinity();
  BlockStats st{inf, inf, -inf, no_kill};
  for (std::size_t i = i0; i < i1; ++i) {
    const double d = cand.err[i];
    const double c_lo = (d == open) ? -inf : cand.cost[i] - d;
    const double c_up = (d == open) ? inf : cand.cost[i] + d;
    if (c_lo < st.lo) st.lo = c_lo;
    if (c_up < st.least_up) st.least_up = c_up;
    if (c_up > st.up) st.up = c_up;
    if (cand.kill_at[i] < st.kill) st.kill = cand.kill_at[i];
  }
  return st;
}

// Estimates of c = F[s] + C(s, e) for the candidates i0 .. i1 - 1, with
// bounds on their distance from the exact c; each bound also covers the
// rounding of the exact cost to double and the addition of F[s]
// (4u (|c| + |F|)). A candidate whose estimate is not finite gets
// err = open (and cost 0). end_bound gives what the end contributes to
// every bound of the block.
struct MeanEstimate {
  double inv_sigma2;
  double abs_inv_sigma2;

  // One bound serves every candidate of the end: rss <= B, and the cost
  // adds the rounding of 1/sigma2, of the product and of the exact cost.
  double end_bound(const EndTerms& t) const {
    const double cost_mag = t.sq_e * abs_inv_sigma2;
    return 1.25 * ((t.rss_err + 4 * u * t.sq_e) * abs_inv_sigma2 +
                   4 * u * (cost_mag + 2 * t.max_best)) +
           tiny;
  }

  BlockStats operator()(const EndTerms& t, double bound, int e,
                        std::size_t i0, std::size_t i1,
                        Candidates* cand) const {
    const double inf = std::numeric_limits<double>::infinity();
    const int* start = cand->start.data();
    const int* kill_at = cand->kill_at.data();
    const double* best = cand->best.data();
    const double* sum = cand->sum.data();
    const double* sq = cand->sq.data();
    double* cost = cand->cost.data();
    double* err = cand->err.data();
    if (!is_finite(bound)) {
      for (std::size_t i = i0; i < i1; ++i) err[i] = open;
      return block_stats(*cand, i0, i1);
    }
    double least = inf;
    double most = -inf;
    int kill = no_kill;
    bool all_finite = true;
    std::size_t i = i0;
#if defined(__SSE2__)
    // Two lanes, the same operations as the scalar loop below.
    {
      const __m128d sum_e = _mm_set1_pd(t.sum_e);
      const __m128d sq_e = _mm_set1_pd(t.sq_e);
      const __m128d inv_s2 = _mm_set1_pd(inv_sigma2);
      const __m128d end = _mm_set1_pd(static_cast<double>(e));
      const __m128d one = _mm_set1_pd(1.0);
      const __m128d zero = _mm_setzero_pd();
      const __m128d big = _mm_set1_pd(DBL_MAX);
      const __m128d abs_mask =
          _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
      const __m128d err_v = _mm_set1_pd(bound);
      __m128d least_v = _mm_set1_pd(inf);
      __m128d most_v = _mm_set1_pd(-inf);
      __m128i kill_v = _mm_set1_epi32(no_kill);
      __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
      for (; i + 2 <= i1; i += 2) {
        const __m128i st =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(start + i));
        const __m128i kl =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kill_at + i));
        const __m128d inv_len =
            _mm_div_pd(one, _mm_sub_pd(end, _mm_cvtepi32_pd(st)));
        const __m128d s = _mm_sub_pd(sum_e, _mm_loadu_pd(sum + i));
        const __m128d q = _mm_sub_pd(sq_e, _mm_loadu_pd(sq + i));
        __m128d rss = _mm_sub_pd(q, _mm_mul_pd(_mm_mul_pd(s, s), inv_len));
        rss = _mm_max_pd(zero, rss);  // (0 > rss) ? 0 : rss; NaN stays
        const __m128d c = _mm_add_pd(_mm_mul_pd(rss, inv_s2),
                                     _mm_loadu_pd(best + i));
        _mm_storeu_pd(cost + i, c);
        _mm_storeu_pd(err + i, err_v);
        least_v = _mm_min_pd(c, least_v);  // (c < least) ? c : least
        most_v = _mm_max_pd(c, most_v);    // (c > most) ? c : most
        const __m128i lower = _mm_cmplt_epi32(kl, kill_v);
        kill_v = _mm_or_si128(_mm_and_si128(lower, kl),
                              _mm_andnot_si128(lower, kill_v));
        ok = _mm_and_pd(ok, _mm_cmple_pd(_mm_and_pd(c, abs_mask), big));
      }
      double lanes[2];
      _mm_storeu_pd(lanes, least_v);
      least = lanes[0] < lanes[1] ? lanes[0] : lanes[1];
      _mm_storeu_pd(lanes, most_v);
      most = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
      int kills[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(kills), kill_v);
      kill = kills[0] < kills[1] ? kills[0] : kills[1];
      all_finite = _mm_movemask_pd(ok) == 3;
    }
#endif
    for (; i < i1; ++i) {
      const double inv_len = 1.0 / static_cast<double>(e - start[i]);
      const double c = estimate_rss(t, sum[i], sq[i], inv_len) * inv_sigma2 +
                       best[i];
      cost[i] = c;
      err[i] = bound;
      if (c < least) least = c;
      if (c > most) most = c;
      if (kill_at[i] < kill) kill = kill_at[i];
      if (!is_finite(c)) all_finite = false;
    }
    if (!all_finite) {
      for (std::size_t j = i0; j < i1; ++j) {
        if (!is_finite(cost[j])) {
          cost[j] = 0;
          err[j] = open;
        }
      }
      return block_stats(*cand, i0, i1);
    }
    return BlockStats{least - bound, least + bound, most + bound, kill};
  }
};

// Natural logarithm of a positive normal double, for the estimates only:
// v = m 2^k with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh(z) with
// z = (m - 1) / (m + 1), |z| <= 0.1716, by its series to z^11 (in w = z^2,
// evaluated in Estrin's order for a short dependency chain). The series
// remainder is below 2e-11 and the rounding below 2u |result| + 1e-15, so
// |fast_log(v) - log(v)| <= log_err_abs + log_err_rel |fast_log(v)|.
const double log_err_abs = 5e-11;
const double log_err_rel = 8 * u;
const double ln2 = 0.6931471805599453;
const double sqrt2 = 1.4142135623730951;

inline double fast_log(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  double k = static_cast<double>(static_cast<int>(bits >> 52) - 1023);
  bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
  double m;
  std::memcpy(&m, &bits, sizeof m);
  if (m > sqrt2) {
    m *= 0.5;
    k += 1;
  }
  const double z = (m - 1) / (m + 1);
  const double w = z * z;
  const double w2 = w * w;
  const double p = (1 + w * (1.0 / 3)) + w2 * ((1.0 / 5 + w * (1.0 / 7)) +
                                              w2 * (1.0 / 9 + w * (1.0 / 11)));
  return k * ln2 + 2 * z * p;
}

#if defined(__SSE2__)
inline __m128d fast_log_pd(__m128d v) {
  const __m128i bits = _mm_castpd_si128(v);
  // Biased exponents in the low halves of the lanes, packed into two ints.
  const __m128i expo = _mm_shuffle_epi32(_mm_srli_epi64(bits, 52),
                                         _MM_SHUFFLE(3, 1, 2, 0));
  __m128d k = _mm_sub_pd(_mm_cvtepi32_pd(expo), _mm_set1_pd(1023.0));
  __m128d m = _mm_castsi128_pd(_mm_or_si128(
      _mm_and_si128(bits, _mm_set1_epi64x(0x000fffffffffffffLL)),
      _mm_set1_epi64x(0x3ff0000000000000LL)));
  const __m128d above = _mm_cmpgt_pd(m, _mm_set1_pd(sqrt2));
  m = _mm_or_pd(_mm_and_pd(above, _mm_mul_pd(m, _mm_set1_pd(0.5))),
                _mm_andnot_pd(above, m));
  k = _mm_add_pd(k, _mm_and_pd(above, _mm_set1_pd(1.0)));
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d z = _mm_div_pd(_mm_sub_pd(m, one), _mm_add_pd(m, one));
  const __m128d w = _mm_mul_pd(z, z);
  const __m128d w2 = _mm_mul_pd(w, w);
  const __m128d p01 = _mm_add_pd(one, _mm_mul_pd(w, _mm_set1_pd(1.0 / 3)));
  const __m128d p23 =
      _mm_add_pd(_mm_set1_pd(1.0 / 5), _mm_mul_pd(w, _mm_set1_pd(1.0 / 7)));
  const __m128d p45 =
      _mm_add_pd(_mm_set1_pd(1.0 / 9), _mm_mul_pd(w, _mm_set1_pd(1.0 / 11)));
  const __m128d p = _mm_add_pd(
      p01, _mm_mul_pd(w2, _mm_add_pd(p23, _mm_mul_pd(w2, p45))));
  return _mm_add_pd(_mm_mul_pd(k, _mm_set1_pd(ln2)),
                    _mm_mul_pd(_mm_add_pd(z, z), p));
}
#endif

#if defined(PELLANDRO_PELT_AVX2)
__attribute__((target("avx2"))) inline __m256d fast_log_pd4(__m256d v) {
  const __m256i bits = _mm256_castpd_si256(v);
  // Biased exponents in the low halves of the lanes, packed into four ints.
  const __m256i expo = _mm256_permutevar8x32_epi32(
      _mm256_srli_epi64(bits, 52), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  __m256d k = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(expo)),
                            _mm256_set1_pd(1023.0));
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffffLL)),
      _mm256_set1_epi64x(0x3ff0000000000000LL)));
  const __m256d above = _mm256_cmp_pd(m, _mm256_set1_pd(sqrt2), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), above);
  k = _mm256_add_pd(k, _mm256_and_pd(above, _mm256_set1_pd(1.0)));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d z =
      _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
  const __m256d w = _mm256_mul_pd(z, z);
  const __m256d w2 = _mm256_mul_pd(w, w);
  const __m256d p01 =
      _mm256_add_pd(one, _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 3)));
  const __m256d p23 = _mm256_add_pd(_mm256_set1_pd(1.0 / 5),
                                    _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 7)));
  const __m256d p45 = _mm256_add_pd(_mm256_set1_pd(1.0 / 9),
                                    _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 11)));
  const __m256d p = _mm256_add_pd(
      p01, _mm256_mul_pd(w2, _mm256_add_pd(p23, _mm256_mul_pd(w2, p45))));
  return _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(ln2)),
                       _mm256_mul_pd(_mm256_add_pd(z, z), p));
}

inline bool have_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

struct MeanVarEstimate {
  double var_floor;

  double end_bound(const EndTerms&) const { return 0; }

  // The estimate of one candidate. Distance of v from the exact variance:
  // ev, the rss bound over L plus the rounding of 1/L, of the product and of
  // the exact quotient; taking the larger of v_hat and the floor does not
  // widen it. When ev <= v / 2, |log v~ - log v*| <= ev / (v - ev)
  // <= 2 ev / v, plus the error of fast_log and the rounding of logl; times
  // L, with L v_hat <= L v, that is at most 2.5 rss_err / v + 2 tiny L / v
  // + (2.5 k_vhat + log_err_abs) L + (log_err_rel + 2.5 u_ld) |cost|. The
  // cost adds 3.2u |cost| for the rounding of L log v and of the exact
  // cost, and the additions of F[s] 4u (|c| + |F|) <= 4u |cost| + 8u max|F|.
  // A v near 0 (or NaN, or infinite) has no useful bound.
  struct Terms {
    double k_vhat, k_rss, k_tiny, k_len, k_cost, k_best;
  };
  static Terms terms(const EndTerms& t) {
    const double k_vhat = 2.2 * u + u_ld;
    return {k_vhat,
            2.5 * t.rss_err,
            2 * tiny,
            2.5 * k_vhat + log_err_abs,
            log_err_rel + 2.5 * u_ld + 7.2 * u,
            8 * u * t.max_best};
  }

  void one(const EndTerms& t, const Terms& k, int len, double sum_s,
           double sq_s, double f, double* c_out, double* d_out) const {
    const double inv_len = 1.0 / static_cast<double>(len);
    const double v_hat = estimate_rss(t, sum_s, sq_s, inv_len) * inv_len;
    const double v = (var_floor > v_hat) ? var_floor : v_hat;
    const double ev = 1.25 * (t.rss_err * inv_len + k.k_vhat * v_hat) + tiny;
    *c_out = 0;
    *d_out = open;
    if (!(ev <= 0.5 * v && v <= DBL_MAX)) return;
    const double lg = fast_log(v);
    const double dlen = static_cast<double>(len);
    const double cost = dlen * lg;
    const double c = cost + f;
    const double inv_v = 1.0 / v;
    const double d = 1.25 * (inv_v * (k.k_rss + k.k_tiny * dlen) +
                             k.k_len * dlen + k.k_cost * std::fabs(cost) +
                             k.k_best) +
                     tiny;
    if (std::fabs(c) <= DBL_MAX && d <= DBL_MAX) {
      *c_out = c;
      *d_out = d;
    }
  }

#if defined(PELLANDRO_PELT_AVX2)
  // Four lanes, the same operations as one(), from *i while four remain;
  // merges the block bounds into *st.
  __attribute__((target("avx2"))) void block4(
      const EndTerms& t, const Terms& k, int e, std::size_t i0,
      std::size_t i1, Candidates& cand, std::size_t* i_out,
      BlockStats* st) const {
    const int* start = cand.start.data();
    const int* kill_at = cand.kill_at.data();
    const double* best = cand.best.data();
    const double* sum = cand.sum.data();
    const double* sq = cand.sq.data();
    double* cost = cand.cost.data();
    double* err = cand.err.data();
    const double inf = std::numeric_limits<double>::infinity();
    const __m256d sum_e = _mm256_set1_pd(t.sum_e);
    const __m256d sq_e = _mm256_set1_pd(t.sq_e);
    const __m256d end = _mm256_set1_pd(static_cast<double>(e));
    const __m256d one_v = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d big = _mm256_set1_pd(DBL_MAX);
    const __m256d floor_v = _mm256_set1_pd(var_floor);
    const __m256d abs_mask =
        _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d rss_err = _mm256_set1_pd(t.rss_err);
    const __m256d k_vhat = _mm256_set1_pd(k.k_vhat);
    const __m256d k125 = _mm256_set1_pd(1.25);
    const __m256d tiny_v = _mm256_set1_pd(tiny);
    const __m256d k_rss = _mm256_set1_pd(k.k_rss);
    const __m256d k_tiny = _mm256_set1_pd(k.k_tiny);
    const __m256d k_len = _mm256_set1_pd(k.k_len);
    const __m256d k_cost = _mm256_set1_pd(k.k_cost);
    const __m256d k_best = _mm256_set1_pd(k.k_best);
    const __m256d inf_v = _mm256_set1_pd(inf);
    const __m256d ninf_v = _mm256_set1_pd(-inf);
    __m256d lo_v = inf_v;
    __m256d least_up_v = inf_v;
    __m256d up_v = ninf_v;
    __m128i kill_v = _mm_set1_epi32(no_kill);
    std::size_t i = i0;
    for (; i + 4 <= i1; i += 4) {
      const __m256d len = _mm256_sub_pd(
          end, _mm256_cvtepi32_pd(_mm_loadu_si128(
                   reinterpret_cast<const __m128i*>(start + i))));
      const __m256d inv_len = _mm256_div_pd(one_v, len);
      const __m256d s = _mm256_sub_pd(sum_e, _mm256_loadu_pd(sum + i));
      const __m256d q = _mm256_sub_pd(sq_e, _mm256_loadu_pd(sq + i));
      __m256d rss =
          _mm256_sub_pd(q, _mm256_mul_pd(_mm256_mul_pd(s, s), inv_len));
      rss = _mm256_max_pd(zero, rss);  // (0 > rss) ? 0 : rss; NaN stays
      const __m256d v_hat = _mm256_mul_pd(rss, inv_len);
      // (var_floor > v_hat) ? var_floor : v_hat
      const __m256d use_floor = _mm256_cmp_pd(floor_v, v_hat, _CMP_GT_OQ);
      const __m256d v = _mm256_blendv_pd(v_hat, floor_v, use_floor);
      const __m256d ev = _mm256_add_pd(
          _mm256_mul_pd(k125, _mm256_add_pd(_mm256_mul_pd(rss_err, inv_len),
                                            _mm256_mul_pd(k_vhat, v_hat))),
          tiny_v);
      const __m256d usable = _mm256_and_pd(
          _mm256_cmp_pd(ev, _mm256_mul_pd(half, v), _CMP_LE_OQ),
          _mm256_cmp_pd(v, big, _CMP_LE_OQ));
      // Lanes that are not usable get v = 1 so that nothing below traps.
      const __m256d v_safe = _mm256_blendv_pd(one_v, v, usable);
      const __m256d lg = fast_log_pd4(v_safe);
      const __m256d cst = _mm256_mul_pd(len, lg);
      const __m256d f = _mm256_loadu_pd(best + i);
      const __m256d c = _mm256_add_pd(cst, f);
      const __m256d inv_v = _mm256_div_pd(one_v, v_safe);
      const __m256d d = _mm256_add_pd(
          _mm256_mul_pd(
              k125,
              _mm256_add_pd(
                  _mm256_add_pd(
                      _mm256_mul_pd(inv_v, _mm256_add_pd(
                                               k_rss,
                                               _mm256_mul_pd(k_tiny, len))),
                      _mm256_mul_pd(k_len, len)),
                  _mm256_add_pd(
                      _mm256_mul_pd(k_cost, _mm256_and_pd(cst, abs_mask)),
                      k_best))),
          tiny_v);
      const __m256d ok = _mm256_and_pd(
          usable,
          _mm256_and_pd(
              _mm256_cmp_pd(_mm256_and_pd(c, abs_mask), big, _CMP_LE_OQ),
              _mm256_cmp_pd(d, big, _CMP_LE_OQ)));
      _mm256_storeu_pd(cost + i, _mm256_and_pd(ok, c));
      _mm256_storeu_pd(err + i, _mm256_blendv_pd(inf_v, d, ok));
      // Block bounds; a lane without an estimate counts as -inf / +inf.
      const __m256d c_lo = _mm256_blendv_pd(ninf_v, _mm256_sub_pd(c, d), ok);
      const __m256d c_up = _mm256_blendv_pd(inf_v, _mm256_add_pd(c, d), ok);
      lo_v = _mm256_min_pd(c_lo, lo_v);
      least_up_v = _mm256_min_pd(c_up, least_up_v);
      up_v = _mm256_max_pd(c_up, up_v);
      const __m128i kl =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kill_at + i));
      kill_v = _mm_min_epi32(kl, kill_v);
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, lo_v);
    for (double x : lanes) st->lo = std::min(st->lo, x);
    _mm256_storeu_pd(lanes, least_up_v);
    for (double x : lanes) st->least_up = std::min(st->least_up, x);
    _mm256_storeu_pd(lanes, up_v);
    for (double x : lanes) st->up = std::max(st->up, x);
    int kills[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(kills), kill_v);
    for (int x : kills) st->kill = std::min(st->kill, x);
    *i_out = i;
  }
#endif

  BlockStats operator()(const EndTerms& t, double, int e, std::size_t i0,
                        std::size_t i1, Candidates* cand) const {
    const double inf = std::numeric_limits<double>::infinity();
    const int* start = cand->start.data();
    const int* kill_at = cand->kill_at.data();
    const double* best = cand->best.data();
    const double* sum = cand->sum.data();
    const double* sq = cand->sq.data();
    double* cost = cand->cost.data();
    double* err = cand->err.data();
    BlockStats st{inf, inf, -inf, no_kill};
    const Terms k = terms(t);
    std::size_t i = i0;
#if defined(PELLANDRO_PELT_AVX2)
    if (i1 - i0 >= 4 && have_avx2()) {
      block4(t, k, e, i0, i1, *cand, &i, &st);
    }
#endif
#if defined(__SSE2__)
    // Two lanes, the same operations as one().
    {
      const __m128d sum_e = _mm_set1_pd(t.sum_e);
      const __m128d sq_e = _mm_set1_pd(t.sq_e);
      const __m128d end = _mm_set1_pd(static_cast<double>(e));
      const __m128d one_v = _mm_set1_pd(1.0);
      const __m128d zero = _mm_setzero_pd();
      const __m128d half = _mm_set1_pd(0.5);
      const __m128d big = _mm_set1_pd(DBL_MAX);
      const __m128d floor_v = _mm_set1_pd(var_floor);
      const __m128d abs_mask =
          _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
      const __m128d rss_err = _mm_set1_pd(t.rss_err);
      const __m128d k_vhat = _mm_set1_pd(k.k_vhat);
      const __m128d k125 = _mm_set1_pd(1.25);
      const __m128d tiny_v = _mm_set1_pd(tiny);
      const __m128d k_rss = _mm_set1_pd(k.k_rss);
      const __m128d k_tiny = _mm_set1_pd(k.k_tiny);
      const __m128d k_len = _mm_set1_pd(k.k_len);
      const __m128d k_cost = _mm_set1_pd(k.k_cost);
      const __m128d k_best = _mm_set1_pd(k.k_best);
      const __m128d inf_v = _mm_set1_pd(inf);
      const __m128d ninf_v = _mm_set1_pd(-inf);
      __m128d lo_v = inf_v;
      __m128d least_up_v = inf_v;
      __m128d up_v = ninf_v;
      __m128i kill_v = _mm_set1_epi32(no_kill);
      for (; i + 2 <= i1; i += 2) {
        const __m128d len = _mm_sub_pd(
            end, _mm_cvtepi32_pd(_mm_loadl_epi64(
                     reinterpret_cast<const __m128i*>(start + i))));
        const __m128d inv_len = _mm_div_pd(one_v, len);
        const __m128d s = _mm_sub_pd(sum_e, _mm_loadu_pd(sum + i));
        const __m128d q = _mm_sub_pd(sq_e, _mm_loadu_pd(sq + i));
        __m128d rss = _mm_sub_pd(q, _mm_mul_pd(_mm_mul_pd(s, s), inv_len));
        rss = _mm_max_pd(zero, rss);  // (0 > rss) ? 0 : rss; NaN stays
        const __m128d v_hat = _mm_mul_pd(rss, inv_len);
        // (var_floor > v_hat) ? var_floor : v_hat
        const __m128d use_floor = _mm_cmpgt_pd(floor_v, v_hat);
        const __m128d v = _mm_or_pd(_mm_and_pd(use_floor, floor_v),
                                    _mm_andnot_pd(use_floor, v_hat));
        const __m128d ev = _mm_add_pd(
            _mm_mul_pd(k125, _mm_add_pd(_mm_mul_pd(rss_err, inv_len),
                                        _mm_mul_pd(k_vhat, v_hat))),
            tiny_v);
        const __m128d usable = _mm_and_pd(_mm_cmple_pd(ev, _mm_mul_pd(half, v)),
                                          _mm_cmple_pd(v, big));
        // Lanes that are not usable get v = 1 so that nothing below traps.
        const __m128d v_safe = _mm_or_pd(_mm_and_pd(usable, v),
                                         _mm_andnot_pd(usable, one_v));
        const __m128d lg = fast_log_pd(v_safe);
        const __m128d cst = _mm_mul_pd(len, lg);
        const __m128d f = _mm_loadu_pd(best + i);
        const __m128d c = _mm_add_pd(cst, f);
        const __m128d inv_v = _mm_div_pd(one_v, v_safe);
        const __m128d d = _mm_add_pd(
            _mm_mul_pd(
                k125,
                _mm_add_pd(
                    _mm_add_pd(
                        _mm_mul_pd(inv_v,
                                   _mm_add_pd(k_rss, _mm_mul_pd(k_tiny, len))),
                        _mm_mul_pd(k_len, len)),
                    _mm_add_pd(_mm_mul_pd(k_cost, _mm_and_pd(cst, abs_mask)),
                               k_best))),
            tiny_v);
        const __m128d ok = _mm_and_pd(
            usable, _mm_and_pd(_mm_cmple_pd(_mm_and_pd(c, abs_mask), big),
                               _mm_cmple_pd(d, big)));
        _mm_storeu_pd(cost + i, _mm_and_pd(ok, c));
        _mm_storeu_pd(err + i, _mm_or_pd(_mm_and_pd(ok, d),
                                         _mm_andnot_pd(ok, inf_v)));
        // Block bounds; a lane without an estimate counts as -inf / +inf.
        const __m128d c_lo = _mm_or_pd(_mm_and_pd(ok, _mm_sub_pd(c, d)),
                                       _mm_andnot_pd(ok, ninf_v));
        const __m128d c_up = _mm_or_pd(_mm_and_pd(ok, _mm_add_pd(c, d)),
                                       _mm_andnot_pd(ok, inf_v));
        lo_v = _mm_min_pd(c_lo, lo_v);
        least_up_v = _mm_min_pd(c_up, least_up_v);
        up_v = _mm_max_pd(c_up, up_v);
        const __m128i kl =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kill_at + i));
        const __m128i lower = _mm_cmplt_epi32(kl, kill_v);
        kill_v = _mm_or_si128(_mm_and_si128(lower, kl),
                              _mm_andnot_si128(lower, kill_v));
      }
      double lanes[2];
      _mm_storeu_pd(lanes, lo_v);
      st.lo = std::min(st.lo, std::min(lanes[0], lanes[1]));
      _mm_storeu_pd(lanes, least_up_v);
      st.least_up = std::min(st.least_up, std::min(lanes[0], lanes[1]));
      _mm_storeu_pd(lanes, up_v);
      st.up = std::max(st.up, std::max(lanes[0], lanes[1]));
      int kills[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(kills), kill_v);
      st.kill = std::min(st.kill, std::min(kills[0], kills[1]));
    }
#endif
    for (; i < i1; ++i) {
      one(t, k, e - start[i], sum[i], sq[i], best[i], &cost[i], &err[i]);
      const double d = err[i];
      const double c_lo = (d == open) ? -inf : cost[i] - d;
      const double c_up = (d == open) ? inf : cost[i] + d;
      if (c_lo < st.lo) st.lo = c_lo;
      if (c_up < st.least_up) st.least_up = c_up;
      if (c_up > st.up) st.up = c_up;
      if (kill_at[i] < st.kill) st.kill = kill_at[i];
    }
    return st;
  }
};

// The search for one cost: Exact gives the exact segment cost, Estimate
// the estimates.
template <class Exact, class Estimate>
std::vector<int> search(const Exact& exact, const Estimate& estimate,
                        const double* series, int n,
                        const double* boundary_time, std::ptrdiff_t n_times,
                        const PeltSettings& settings, const PeltHooks& hooks) {
  const std::size_t n_pos = static_cast<std::size_t>(n) + 1;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double penalty = settings.penalty;
  // A non-finite penalty makes every total non-finite: decide exactly.
  const bool use_estimates = is_finite(penalty);

  // Prefix sums in extended precision: Q - S^2 / L cancels badly in double on
  // long series.
  const pelt::PrefixSums sums(series, n);
  const std::vector<long double>& cum_sum = sums.sum;
  const std::vector<long double>& cum_sq = sums.sq;

  std::vector<double> best_cost(n_pos, inf);
  best_cost[0] = -penalty;
  std::vector<int> last_change(n_pos, 0);

  Candidates cand;
  // Per block of `block` consecutive candidates: least lower bound and
  // largest upper bound of c at the last evaluated end, least mark.
  const std::size_t block = 32;
  std::vector<double> blk_lo;
  std::vector<double> blk_up;
  std::vector<int> blk_kill;
  int next_start = 0;
  double best_prev = inf;  // F[e - 1]

  // Running magnitudes for the bounds.
  double max_abs_x = 0;
  double max_abs_sum = 0;
  double max_best = std::fabs(penalty);

  auto time_at = [&](int p) -> double {
    if (p < n_times) return boundary_time[p];
    if (hooks.time_out_of_range != nullptr) {
      hooks.time_out_of_range(hooks.context, p, n_times);
    }
    return nan;
  };

  auto exact_cost = [&](int s, int e) -> double {
    return exact.exact(static_cast<long double>(e - s), sums.rss(s, e)) +
           best_cost[s];
  };

  for (int e = 1; e <= n; ++e) {
    const double ax = std::fabs(series[e - 1]);
    if (ax > max_abs_x) max_abs_x = ax;
    EndTerms t{static_cast<double>(cum_sum[e]), static_cast<double>(cum_sq[e]),
               0, max_best};
    if (std::fabs(t.sum_e) > max_abs_sum) max_abs_sum = std::fabs(t.sum_e);
    t.rss_err = rss_bound(t.sq_e, max_abs_sum, max_abs_x);

    // Admission: the constraints are tested against the end at which a
    // position is admitted; one that fails is looked at again next end.
    const int first_new = next_start;
    int s = next_start;
    for (; s < e; ++s) {
      if (e - s < settings.min_length) break;
      const double t_end = time_at(e);
      const double t_start = time_at(s);
      if (!(t_end - t_start >= settings.min_duration)) break;
    }
    next_start = s;

    // The candidates in the list were all evaluated at e - 1. The pruning
    // test there: s survives when c <= F[e - 1] (the penalty is inside F;
    // no other constant enters). A NaN c is dropped at once: every later
    // segment from s contains the NaN. Then the candidates beaten by an end
    // admitted just now go. Compacts in place.
    if (!cand.start.empty()) {
      const bool prev_can_start = is_finite(best_prev);
      const std::size_t m = cand.size();
      int* start = cand.start.data();
      int* kill_at = cand.kill_at.data();
      double* best_s = cand.best.data();
      double* sum_s = cand.sum.data();
      double* sq_s = cand.sq.data();
      const double* cost = cand.cost.data();
      const double* err = cand.err.data();
      std::size_t kept = 0;
      for (std::size_t b = 0; b * block < m; ++b) {
        const std::size_t i0 = b * block;
        const std::size_t i1 = std::min(m, i0 + block);
        if (blk_up[b] <= best_prev && blk_kill[b] >= next_start) {
          // The whole block survives, unmarked.
          if (kept != i0) {
            std::copy(start + i0, start + i1, start + kept);
            std::copy(kill_at + i0, kill_at + i1, kill_at + kept);
            std::copy(best_s + i0, best_s + i1, best_s + kept);
            std::copy(sum_s + i0, sum_s + i1, sum_s + kept);
            std::copy(sq_s + i0, sq_s + i1, sq_s + kept);
          }
          kept += i1 - i0;
          continue;
        }
        for (std::size_t i = i0; i < i1; ++i) {
          const double c = cost[i];
          const double d = err[i];
          int k = kill_at[i];
          if (!(c + d <= best_prev)) {
            bool fails = c - d > best_prev;
            if (!fails) {
              // Open by the bound, or a NaN.
              const double x = (d != 0) ? exact_cost(start[i], e - 1) : c;
              if (x > best_prev) {
                fails = true;
              } else if (!(x <= best_prev)) {
                continue;  // NaN
              }
            }
            if (fails && prev_can_start && k == no_kill) k = e - 1;
          }
          if (k < next_start) continue;  // beaten by an admitted end
          if (kept != i) cand.move(kept, i);
          kill_at[kept] = k;
          ++kept;
        }
      }
      cand.truncate(kept);
    }
    for (int p = first_new; p < next_start; ++p) {
      if (p == 0 || is_finite(best_cost[p])) {
        cand.push(p, best_cost[p], static_cast<double>(cum_sum[p]),
                  static_cast<double>(cum_sq[p]));
      }
    }

    const std::size_t n_cand = cand.size();
    if (n_cand == 0) continue;

    // Estimates, unless a non-finite value leaves them without a bound,
    // with the bounds of c per block of the list: the least lower bound
    // (for the least total below), and the largest upper bound and the
    // least mark (for the pruning test and the drops at the next end).
    const int* start = cand.start.data();
    double* cost = cand.cost.data();
    double* err = cand.err.data();
    const bool estimates =
        use_estimates && is_finite(t.rss_err) && is_finite(max_best);
    const double bound = estimates ? estimate.end_bound(t) : open;
    const std::size_t n_blocks = (n_cand + block - 1) / block;
    blk_lo.resize(n_blocks);
    blk_up.resize(n_blocks);
    blk_kill.resize(n_blocks);
    double hi = inf;  // upper bound of the least c
    for (std::size_t b = 0; b < n_blocks; ++b) {
      const std::size_t i0 = b * block;
      const std::size_t i1 = std::min(n_cand, i0 + block);
      BlockStats st;
      if (estimates) {
        st = estimate(t, bound, e, i0, i1, &cand);
      } else {
        for (std::size_t i = i0; i < i1; ++i) err[i] = open;
        st = block_stats(cand, i0, i1);
      }
      blk_lo[b] = st.lo;
      blk_up[b] = st.up;
      blk_kill[b] = st.kill;
      if (st.least_up < hi) hi = st.least_up;
    }

    // The least total. A candidate whose lower bound exceeds reach has c
    // above hi by more than the rounding of adding the penalty at the
    // magnitude of the least c, so its total is strictly above the least;
    // all others, and those without an estimate, are evaluated exactly
    // (their bounds become exact, still within the block bounds). The scan
    // is ascending with a strict comparison: ties go to the smallest start.
    const double reach =
        hi + 8 * u * (std::fabs(hi) + std::fabs(penalty)) + tiny;
    double best = inf;
    int choice = 0;
    for (std::size_t b = 0; b < n_blocks; ++b) {
      if (blk_lo[b] > reach) continue;
      const std::size_t i1 = std::min(n_cand, (b + 1) * block);
      for (std::size_t i = b * block; i < i1; ++i) {
        if (cost[i] - err[i] > reach) continue;  // false when err is open
        cost[i] = exact_cost(start[i], e);
        err[i] = 0;
        const double total = cost[i] + penalty;
        if (total < best) {
          best = total;
          choice = start[i];
        }
      }
    }
    best_cost[e] = best;
    last_change[e] = choice;
    if (is_finite(best) && std::fabs(best) > max_best) {
      max_best = std::fabs(best);
    }
    best_prev = best;

    if ((e & 1023) == 0 && hooks.check_interrupt != nullptr) {
      hooks.check_interrupt(hooks.context);
    }
  }

  std::vector<int> changes;
  if (is_finite(best_cost[n])) {
    for (int p = last_change[n]; p > 0; p = last_change[p]) {
      changes.push_back(p);
    }
  }
  return std::vector<int>(changes.rbegin(), changes.rend());
}

}  // namespace

std::vector<int> pelt_search(const double* series, std::ptrdiff_t n_obs,
                             const double* boundary_time,
                             std::ptrdiff_t n_times,
                             const PeltSettings& settings,
                             const PeltHooks& hooks) {
  // Positions run to n, so n + 1 must be a valid 32-bit size.
  if (n_obs >= INT_MAX) {
    throw std::length_error("cannot create std::vector larger than max_size()");
  }
  const int n = static_cast<int>(n_obs);
  if (settings.meanvar) {
    const MeanVarCost exact{static_cast<long double>(settings.var_floor)};
    const MeanVarEstimate estimate{settings.var_floor};
    return search(exact, estimate, series, n, boundary_time, n_times,
                  settings, hooks);
  }
  // The change-in-mean cost goes to the functional search wherever it
  // applies (finite series, non-decreasing times, ...); it returns what this
  // search returns.
  std::vector<int> changes;
  if (fpop_mean_search(series, n, boundary_time, n_times, settings, hooks,
                       &changes)) {
    return changes;
  }
  const MeanCost exact{static_cast<long double>(settings.sigma2)};
  const double inv_sigma2 = 1.0 / settings.sigma2;
  const MeanEstimate estimate{inv_sigma2, std::fabs(inv_sigma2)};
  return search(exact, estimate, series, n, boundary_time, n_times, settings,
                hooks);
}

}  // namespace pellandro
