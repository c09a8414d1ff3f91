// Randomised comparison of the change-in-mean search (src/regimes/pelt.cpp,
// which hands the mean cost to the functional search of pelt_fpop.cpp) with
// the evaluate-everything form of the pruned search (pelt_reference.cpp)
// and with exhaustive optimal partitioning over the same extended-precision
// costs (below). Series: random with a few or many changes, ties (small
// integers, quarter steps), constant stretches, offsets (x + 1e8, Unix
// timestamps), tiny and huge variances, one huge outlier, NaN and
// infinities; with and without a minimum length and a minimum time span;
// integer, irregular, tied, decreasing and NaN times, and boundary_time
// one short. Not part of the package build. From the repository root:
//
//   g++ -O2 -std=c++17 -Isrc tests/native/pelt_fpop_check.cpp
//       tests/native/pelt_reference.cpp src/regimes/pelt.cpp
//       src/regimes/pelt_fpop.cpp -o /tmp/pelt_fpop_check &&
//       /tmp/pelt_fpop_check 12000 1
//
// (arguments: number of series, seed; exits 1 on any difference from the
// reference).
//
// A series with a huge value (an outlier of 1e8 to 1e300, either sign, or
// the fill value 9.96921e36) that the constraints force to share a segment
// goes to the search of pelt_exact.h, not to the functional one; the double
// best costs of the reference and of exhaustive() below cannot judge it
// (they miss its optimum). One that can stand alone is judged as any other. It is compared with
// exhaustive partitioning over the costs by scale (pelt_scaled_reference.h)
// where the times allow that, and otherwise left unjudged.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "regimes/pelt.h"
#include "regimes/pelt_cost.h"
#include "regimes/pelt_sums.h"
#include "pelt_scaled_reference.h"

namespace plain {
std::vector<int> plain_search(const double* series, std::ptrdiff_t n_obs,
                              const double* boundary_time,
                              std::ptrdiff_t n_times,
                              const pellandro::PeltSettings& settings,
                              const pellandro::PeltHooks& hooks);
}

namespace {

bool finite(double v) { return std::fabs(v) <= DBL_MAX; }

// Every admitted start at every end, no pruning; times of full length.
std::vector<int> exhaustive(const std::vector<double>& x,
                            const std::vector<double>& bt,
                            const pellandro::PeltSettings& st) {
  const int n = static_cast<int>(x.size());
  const pellandro::PrefixSums sums(x.data(), n);
  const pellandro::pelt::MeanCost cost{static_cast<long double>(st.sigma2)};
  std::vector<double> f(n + 1, INFINITY);
  f[0] = -st.penalty;
  std::vector<int> last(n + 1, 0);
  int next = 0;
  for (int e = 1; e <= n; ++e) {
    int s = next;
    for (; s < e; ++s) {
      if (e - s < st.min_length) break;
      if (!(bt[e] - bt[s] >= st.min_duration)) break;
    }
    next = s;
    double best = INFINITY;
    int choice = 0;
    for (int p = 0; p < next; ++p) {
      if (p > 0 && !finite(f[p])) continue;
      const long double len = static_cast<long double>(e - p);
      const double total =
          cost.exact(len, sums.rss(p, e, len)) + f[p] + st.penalty;
      if (total < best) {
        best = total;
        choice = p;
      }
    }
    f[e] = best;
    last[e] = choice;
  }
  std::vector<int> out;
  if (finite(f[n])) {
    for (int p = last[n]; p > 0; p = last[p]) out.insert(out.begin(), p);
  }
  return out;
}

const char* kind_name[] = {"plain",        "few changes",  "x + 1e8",
                           "unix times",   "tiny var",     "huge var",
                           "small ints",   "quarter steps", "constant runs",
                           "huge outlier", "nan or inf",   "dense changes"};
const int n_kinds = 12;

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 12000;
  std::mt19937_64 rng(argc > 2 ? std::atoi(argv[2]) : 1);
  auto unif = [&](double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
  };
  auto pick = [&](int k) { return static_cast<int>(rng() % k); };
  std::normal_distribution<double> nd;
  int bad_ref[n_kinds] = {0};
  int bad_exh[n_kinds] = {0};
  int unjudged = 0;  // huge values with times or a penalty out of reach
  int count[n_kinds] = {0};
  int nonempty = 0;
  int exh_runs = 0;
  for (int r = 0; r < reps; ++r) {
    const int n = 1 + pick(r % 20 == 0 ? 4000 : 400);
    const int kind = pick(n_kinds);
    ++count[kind];
    double offset = 0, scale = 1;
    if (kind == 2) offset = 1e8;
    if (kind == 3) offset = 1.7e9 + unif(0, 1e8);
    if (kind == 4) scale = 1e-7;
    if (kind == 5) scale = 1e6;
    const int seg = kind == 1 ? n / (1 + pick(3)) + 1
                              : (kind == 11 ? 2 + pick(6) : 5 + pick(200));
    std::vector<double> x(n), bt(n + 1);
    double mu = 0;
    for (int i = 0; i < n; ++i) {
      if (i % seg == 0) mu = 3 * nd(rng);
      double v = mu + nd(rng);
      if (kind == 3) v = std::round(v * 3600);  // seconds, offset below
      v = offset + scale * v;
      if (kind == 6) v = static_cast<double>(pick(3));
      if (kind == 7) v = std::round(v * 4) / 4;
      if (kind == 8) v = (i / (1 + seg / 3)) % 2 ? 5.0 : -1.5;
      x[i] = v;
    }
    const double huge[] = {1e8, -1e9, 1e15, -3e12, -1e20, 1e50,
                           -1e150, 1e300, -1e300, 9.96921e36};
    if (kind == 9 && n > 2) x[pick(n)] = huge[pick(10)] * unif(1, 1.5);
    if (kind == 10 && n > 3) {
      const int k = pick(3);
      x[pick(n)] = k == 0 ? NAN : (k == 1 ? INFINITY : -INFINITY);
    }
    // Times: integer, irregular, with ties, decreasing somewhere, NaN.
    const int times = pick(10);
    double t = (kind == 3) ? 1.7e9 : 0;
    bt[0] = t;
    for (int i = 1; i <= n; ++i) {
      if (times < 4) {
        t += 1;
      } else if (times < 7) {
        t += unif(0.2, 1.8);
      } else if (times == 7) {
        t += pick(3) == 0 ? 0 : unif(0, 2);
      } else {
        t += unif(0, 2);
      }
      bt[i] = t;
    }
    if (times == 8 && n > 2) bt[1 + pick(n - 1)] -= 5;
    if (times == 9 && n > 2) bt[pick(n + 1)] = NAN;
    const bool short_times = pick(40) == 0;

    pellandro::PeltSettings st;
    st.meanvar = false;
    const int cons = pick(4);
    st.min_length = (cons & 1) ? 1 + pick(8) : (pick(2) ? 1 : 0);
    st.min_duration = (cons & 2) ? unif(0, 8) : (pick(4) == 0 ? -1 : 0);
    const double pens[] = {0.5, 2, 10, 30, 100, 1e-9, 0};
    st.penalty = pens[pick(7)] + unif(0, 1);
    if (pick(20) == 0) st.penalty = 2 * std::log(static_cast<double>(n) + 1);
    st.sigma2 = unif(0.1, 3);
    if (kind == 4) st.sigma2 *= 1e-14;
    if (kind == 5) st.sigma2 *= 1e12;
    if (kind == 3) st.sigma2 *= 3600.0 * 3600.0;
    if (pick(30) == 0) st.sigma2 = pick(2) ? 0 : -1;
    if (pick(40) == 0) st.penalty = pick(2) ? -1 : NAN;
    st.var_floor = 0;

    const pellandro::PeltHooks h{nullptr, nullptr, nullptr};
    const std::ptrdiff_t n_times = short_times ? n : n + 1;
    const auto a =
        pellandro::pelt_search(x.data(), n, bt.data(), n_times, st, h);
    const bool plain_times = !short_times && times < 8;
    if (pellandro::pelt::needs_scaled_search(x.data(), n, bt.data(), n_times, st)) {
      if (!a.empty()) ++nonempty;
      if (!plain_times || !(st.penalty >= 0)) {
        ++unjudged;
        continue;
      }
      if (a != scaled_exhaustive(x, bt, st)) {
        if (bad_ref[kind] < 3) {
          std::printf("differs from exhaustive partitioning by scale: rep %d "
                      "kind %s n %d ml %d md %g pen %g\n",
                      r, kind_name[kind], n, st.min_length, st.min_duration,
                      st.penalty);
        }
        ++bad_ref[kind];
      }
      continue;
    }
    const auto b = plain::plain_search(x.data(), n, bt.data(), n_times, st, h);
    if (!a.empty()) ++nonempty;
    if (a != b) {
      if (bad_ref[kind] + bad_exh[kind] < 3) {
        std::printf("differs from the reference: rep %d kind %s n %d ml %d "
                    "md %g pen %g: %zu vs %zu changes\n",
                    r, kind_name[kind], n, st.min_length, st.min_duration,
                    st.penalty, a.size(), b.size());
      }
      ++bad_ref[kind];
    }
    // Exhaustive partitioning where its simple admission applies.
    // (always where the two searches differ, to tell which one is off).
    if (plain_times && (n <= 1500 || a != b) && st.sigma2 > 0 &&
        st.penalty >= 0) {
      ++exh_runs;
      if (a != exhaustive(x, bt, st)) ++bad_exh[kind];
    }
  }
  int total_ref = 0, total_exh = 0;
  std::printf("%-14s %7s %9s %10s\n", "kind", "series", "vs ref", "vs exhaust");
  for (int k = 0; k < n_kinds; ++k) {
    std::printf("%-14s %7d %9d %10d\n", kind_name[k], count[k], bad_ref[k],
                bad_exh[k]);
    total_ref += bad_ref[k];
    total_exh += bad_exh[k];
  }
  std::printf("%d series (%d with changes): %d differ from the reference, "
              "%d of %d from exhaustive partitioning\n",
              reps, nonempty, total_ref, total_exh, exh_runs);
  std::printf("%d series with a huge value left unjudged (times or "
              "penalty)\n", unjudged);
  return total_ref == 0 ? 0 : 1;
}
