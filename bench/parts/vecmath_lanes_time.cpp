// Nanoseconds per element of exp_n() and log_n(), and per set of
// log_sum_exp_sets(), at the width the library takes (src/lanes.h): a
// standalone C++ program (no R), for comparing the lane loops of two builds
// or two widths. Built with the package's own flags, e.g. from the package
// root:
//
//   g++ -g -O2 -std=c++17 -Isrc -DPELLANDRO_VECMATH \
//     bench/parts/vecmath_lanes_time.cpp src/vecmath.cpp src/lanes.cpp \
//     -o check/vecmath_lanes_time
//
// and again with -DPELLANDRO_TWO_LANES for two lanes. Each figure is the
// best of 15 rounds (a round: 200 batches of 4096 arguments, or 200 passes
// over 256 sets of 64 terms).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "vecmath.h"

namespace {

template <class F>
double best_ns(F f, double per_round) {
  f();
  double best = 1e300;
  for (int r = 0; r < 15; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best / per_round;
}

}  // namespace

int main() {
  namespace vm = pellandro::vecmath;
  std::mt19937_64 gen(1);
  const std::ptrdiff_t n = 4096, reps = 200;
  std::vector<double> xe(n), xl(n), y(n);
  std::uniform_real_distribution<double> ue(-30.0, 30.0), ul(-20.0, 20.0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    xe[i] = ue(gen);
    xl[i] = std::exp(ul(gen));
  }
  double sink = 0.0;
  const double exp_ns = best_ns(
      [&] {
        for (int r = 0; r < reps; ++r) {
          vm::exp_n(xe.data(), y.data(), n);
          sink += y[r];
        }
      },
      double(n) * reps);
  const double log_ns = best_ns(
      [&] {
        for (int r = 0; r < reps; ++r) {
          vm::log_n(xl.data(), y.data(), n);
          sink += y[r];
        }
      },
      double(n) * reps);

  const std::ptrdiff_t terms = 64, sets = 256;
  std::vector<double> m(terms * sets), u(terms), out(sets);
  std::normal_distribution<double> nd(-2.0, 3.0);
  for (double& v : m) v = nd(gen);
  for (double& v : u) v = nd(gen);
  const double lse_ns = best_ns(
      [&] {
        for (int r = 0; r < reps; ++r) {
          vm::log_sum_exp_sets(m.data(), sets, u.data(), nullptr, terms, sets,
                               out.data());
          sink += out[r % sets];
        }
      },
      double(sets) * reps);

  std::printf("lanes %d: exp_n %.2f ns/element, log_n %.2f ns/element, "
              "log-sum-exp %.1f ns/set (%td terms)  [%g]\n",
              vm::lanes(), exp_ns, log_ns, lse_ns, terms, sink);
  return 0;
}
