// Compares the change-point search (src/regimes/pelt.cpp, estimates with
// bounds) with the reference form that evaluates every candidate exactly
// (pelt_reference.cpp) on random and adversarial series; they must agree
// on every result. Not part of the package build. From the repository root:
//
//   g++ -O2 -std=c++17 -Isrc tests/native/pelt_check.cpp tests/native/pelt_reference.cpp
//       src/regimes/pelt.cpp src/regimes/pelt_fpop.cpp -o /tmp/pelt_check &&
//       /tmp/pelt_check 3000 1
//
// (arguments: number of series, seed).
//
// Series with one huge value (1e8 to 1e300, either sign, or the fill value
// 9.96921e36) that the constraints force to share a segment go to the
// search of pelt_exact.h, whose totals the reference, with its best costs
// in double, cannot judge (it misses the optimum there); those where it can
// stand alone are compared with the reference like any other.
// Those are compared with exhaustive partitioning over the same costs by
// scale instead (scaled_exhaustive(), pelt_scaled_reference.h), which checks the pruning and
// the admission of that search; that its costs are exact is checked against
// high-precision costs in tests/testthat/test-pelt.R.
#include "regimes/pelt.h"
#include "regimes/pelt_exact.h"
#include "pelt_scaled_reference.h"

#include <cstdlib>
#include <vector>

namespace plain {
std::vector<int> plain_search(const double* series, std::ptrdiff_t n_obs,
                              const double* boundary_time,
                              std::ptrdiff_t n_times,
                              const pellandro::PeltSettings& settings,
                              const pellandro::PeltHooks& hooks);
}
#include <cmath>
#include <cstdio>
#include <random>

int main(int argc, char** argv) {
  int reps = atoi(argv[1]);
  std::mt19937_64 rng(argc > 2 ? atoi(argv[2]) : 7);
  auto unif = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int k) { return (int)(rng() % k); };
  std::normal_distribution<double> nd;
  int bad = 0, nonempty = 0;
  for (int r = 0; r < reps; ++r) {
    int n = 1 + pick(r % 10 == 0 ? 3000 : 300);
    int kind = pick(10);
    double offset = (kind == 1) ? unif(-1e4, 1e4) : (kind == 2 ? 1e8 : (kind == 9 ? 1.7e9 : 0));
    double scale = (kind == 3) ? 1e-6 : (kind == 4 ? 1e5 : 1);
    std::vector<double> x(n), bt(n + 1);
    double mu = 0, sc = 1; int seg = 5 + pick(200);
    for (int i = 0; i < n; ++i) {
      if (i % seg == 0) { mu = 3 * nd(rng); sc = std::exp(0.7 * nd(rng)); }
      double v = offset + scale * (mu + sc * nd(rng));
      if (kind == 5) v = (double)(pick(3));           // small integers: ties
      if (kind == 6) v = std::round(v * 4) / 4;        // quarter steps
      x[i] = v;
    }
    if (kind == 7 && n > 3) x[pick(n)] = (pick(2) ? NAN : INFINITY);
    const double huge[] = {1e8, -1e9, 1e12, -1e20, 1e50, -1e150, 1e300, -1e300, 9.96921e36};
    if (kind == 8 && n > 3) x[pick(n)] = huge[pick(9)];  // one huge value
    double t = 0; bt[0] = 0;
    for (int i = 1; i <= n; ++i) { t += (pick(2) ? 1.0 : unif(0.2, 1.8)); bt[i] = t; }
    pellandro::PeltSettings st;
    st.min_duration = pick(3) == 0 ? unif(0, 6) : 0;
    st.min_length = pick(3) == 0 ? 1 + pick(6) : (pick(2) ? 1 : 2);
    st.meanvar = pick(2);
    double pens[] = {0.5, 2, 10, 30, 100, 1e-9, 0};
    st.penalty = pens[pick(7)] * (kind == 4 ? 1e10 : 1) + unif(0, 1);
    st.sigma2 = pick(6) == 0 ? unif(-1, 1e-3) : unif(0.1, 3) * (kind == 4 ? 1e10 : 1);
    st.var_floor = pick(4) == 0 ? 0 : (pick(2) ? 1e-12 : unif(0, 2)) * (kind == 3 ? 1e-12 : 1);
    pellandro::PeltHooks h{nullptr, nullptr, nullptr};
    auto a = pellandro::pelt_search(x.data(), n, bt.data(), n + 1, st, h);
    auto b = !pellandro::pelt::needs_scaled_search(x.data(), n, bt.data(), n + 1, st)
                 ? plain::plain_search(x.data(), n, bt.data(), n + 1, st, h)
                 : (st.meanvar ? scaled_pruned(x, bt, st)
                               : scaled_exhaustive(x, bt, st));
    if (!a.empty()) ++nonempty;
    if (a != b) { ++bad; if (bad < 10) printf("mismatch rep %d n %d kind %d mv %d ml %d pen %g: %zu vs %zu\n", r, n, kind, st.meanvar, st.min_length, st.penalty, a.size(), b.size()); }
  }
  printf("%d mismatches of %d (%d non-empty)\n", bad, reps, nonempty);
  // Long mean-and-variance series with rare changes, where the dual pruning
  // drops most candidates: realistic offsets and scales, floors from tiny to
  // binding, near-equal pairs and runs of equal values (segments at the
  // floor), rounded values (ties), a NaN, and both constraints on integer,
  // irregular and tied times.
  int bad_long = 0, changed_long = 0, reps_long = reps / 20 + 1;
  for (int r = 0; r < reps_long; ++r) {
    int n = 1500 + pick(5000);
    double offset = pick(2) ? 0 : unif(-1e6, 1e6);
    double scale = std::exp(unif(-12, 12));
    int n_seg = 1 + pick(5);
    std::vector<double> x(n), bt(n + 1);
    double mu = 0, sc = 1;
    for (int i = 0; i < n; ++i) {
      if ((long)i * n_seg % n < n_seg) { mu = 3 * nd(rng); sc = std::exp(0.7 * nd(rng)); }
      x[i] = offset + scale * (mu + sc * nd(rng));
    }
    int kind = pick(6);
    if (kind == 1) {  // near-equal pairs
      for (int k = 0; k < 1 + pick(20); ++k) { int i = pick(n - 1); x[i + 1] = x[i] + scale * 1e-7 * nd(rng); }
    } else if (kind == 2) {  // runs of equal values
      for (int k = 0; k < 1 + pick(4); ++k) { int i = pick(n - 40); int len = 2 + pick(30); for (int j = 1; j < len; ++j) x[i + j] = x[i]; }
    } else if (kind == 3) {  // values on a grid
      double h = scale * (pick(2) ? 0.5 : 0.01);
      for (int i = 0; i < n; ++i) x[i] = std::round(x[i] / h) * h;
    } else if (kind == 4) {
      x[pick(n)] = NAN;
    }
    double t = 0; bt[0] = 0;
    int times = pick(3);
    for (int i = 1; i <= n; ++i) {
      t += times == 0 ? 1.0 : (times == 1 ? unif(0.2, 1.8) : (pick(4) == 0 ? 0.0 : 1.0));
      bt[i] = t;
    }
    pellandro::PeltSettings st;
    st.min_duration = pick(4) == 0 ? unif(0, 8) : 0;
    st.min_length = pick(4) == 0 ? 1 + pick(8) : 2;
    st.meanvar = true;
    st.penalty = unif(1, 4) * std::log((double)n);
    st.sigma2 = 1;
    double floors[] = {1e-14, 1e-8, 1e-4, 0.3};
    st.var_floor = floors[pick(4)] * scale * scale * (kind == 3 ? 1 : unif(0.5, 2));
    pellandro::PeltHooks h{nullptr, nullptr, nullptr};
    auto a = pellandro::pelt_search(x.data(), n, bt.data(), n + 1, st, h);
    // Coarse grids under a tiny floor can put values beyond the threshold
    // of pelt_exact.h: those series are judged by the reference by scale.
    auto b = !pellandro::pelt::needs_scaled_search(x.data(), n, bt.data(), n + 1, st)
                 ? plain::plain_search(x.data(), n, bt.data(), n + 1, st, h)
                 : scaled_pruned(x, bt, st);
    if (!a.empty()) ++changed_long;
    if (a != b) { ++bad_long; if (bad_long < 10) printf("mismatch long rep %d n %d kind %d ml %d md %g floor %g: %zu vs %zu\n", r, n, kind, st.min_length, st.min_duration, st.var_floor, a.size(), b.size()); }
  }
  printf("%d mismatches of %d long meanvar series (%d with changes)\n", bad_long, reps_long, changed_long);
  return bad == 0 && bad_long == 0 ? 0 : 1;
}
