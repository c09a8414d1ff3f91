// Times two builds of the change-in-mean search in one process, rounds
// interleaved, on the series of bench-fpop.R's shape (rare: 5 segments,
// dense: one per 1000 observations; penalty 2 log n, sigma2 1, min_length
// 1), and compares their change points. The earlier build is compiled from
// another copy of pelt_fpop.cpp with its namespace renamed:
//
//   git show <commit>:src/regimes/pelt_fpop.cpp > check/fpop_old.cpp
//   g++ -O2 -std=c++17 -Isrc -Dpellandro=pellandro_old -c check/fpop_old.cpp
//       -o check/fpop_old.o
//   g++ -O2 -std=c++17 -Isrc bench/parts/fpop_search_time.cpp
//       src/regimes/pelt_fpop.cpp check/fpop_old.o -o check/fpop_search_time
//   check/fpop_search_time [rounds] [n ...]
//
// (from the package root). RARE=1 or DENSE=1 in the environment times
// only that kind of series.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "regimes/pelt_fpop.h"

// The earlier build's own copies of the settings and hooks (the same
// layout: they come from the same header).
namespace pellandro_old {
struct PeltSettings;
struct PeltHooks;
bool fpop_mean_search(const double* series, int n_obs,
                      const double* boundary_time, std::ptrdiff_t n_times,
                      const PeltSettings& settings, const PeltHooks& hooks,
                      std::vector<int>* changes);
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::vector<double> ns;
  for (int a = 2; a < argc; ++a) ns.push_back(std::atof(argv[a]));
  if (ns.empty()) ns = {1e5, 1e6};
  for (double nd : ns) {
    for (int dense = (getenv("DENSE") ? 1 : 0); dense < (getenv("RARE") ? 1 : 2); ++dense) {
      const int n = static_cast<int>(nd);
      const int n_seg = dense ? n / 1000 : 5;
      std::mt19937_64 rng(static_cast<unsigned>(n + n_seg));
      std::normal_distribution<double> z(0, 1);
      std::vector<double> x(n), bt(n + 1);
      for (int k = 0; k < n_seg; ++k) {
        const double mu = 2 * z(rng);
        const int a = static_cast<int>(std::llround(double(n) * k / n_seg));
        const int b = static_cast<int>(std::llround(double(n) * (k + 1) / n_seg));
        for (int i = a; i < b; ++i) x[i] = mu + z(rng);
      }
      for (int i = 0; i <= n; ++i) bt[i] = i;
      pellandro::PeltSettings st{0, 1, 2 * std::log(double(n)), false, 1, 0};
      const pellandro::PeltHooks h{nullptr, nullptr, nullptr};
      const int reps = n <= 100000 ? 5 : 1;
      std::vector<double> t_old, t_new;
      bool same = true;
      bool ran = true;
      std::size_t found = 0;
      for (int r = 0; r < rounds; ++r) {
        std::vector<int> c_old, c_new;
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < reps; ++k)
          ran &= pellandro_old::fpop_mean_search(
              x.data(), n, bt.data(), n + 1,
              reinterpret_cast<const pellandro_old::PeltSettings&>(st),
              reinterpret_cast<const pellandro_old::PeltHooks&>(h), &c_old);
        auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < reps; ++k)
          ran &= pellandro::fpop_mean_search(x.data(), n, bt.data(), n + 1, st,
                                             h, &c_new);
        auto t2 = std::chrono::steady_clock::now();
        t_old.push_back(std::chrono::duration<double>(t1 - t0).count() / reps);
        t_new.push_back(std::chrono::duration<double>(t2 - t1).count() / reps);
        same &= c_old == c_new;
        found = c_new.size();
      }
      std::vector<double> ratio(rounds);
      for (int r = 0; r < rounds; ++r) ratio[r] = t_new[r] / t_old[r];
      auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      std::printf("%-5s n=%-8d old %.4f s  new %.4f s  new/old %.3f  changes %zu  %s%s\n",
                  dense ? "dense" : "rare", n, med(t_old), med(t_new),
                  med(ratio), found, same ? "identical" : "DIFFERENT",
                  ran ? "" : " (not run)");
    }
  }
  return 0;
}
