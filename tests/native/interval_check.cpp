// Compares the fast form of the interval filter pass (fit_pass, which the
// evaluation without diagnostics takes) with the reference form (gls_pass
// with its full record, over the gates of gate.h) on random and adversarial
// series, interval by interval and to the bit: v_const, v_rr, |F|, the
// admission kept as the sign of F, the count below the cut, the sum of
// log F and nu0. Checks interval_terms() against the model's formulas
// written out (pow() in the series branch, plain divisions in the closed
// forms) and against the first interval of the record, which starts from
// the zero state. Not part of the package build. From the repository root:
//
//   g++ -O2 -std=c++17 -Isrc tests/native/interval_check.cpp
//       src/intervalfit/filter_pass.cpp -o /tmp/interval_check
//   /tmp/interval_check 2000 1
//
// (arguments: number of series, seed). That is the scalar build; make
// interval-check also builds the vector build's pass (-DPELLANDRO_VECMATH,
// with src/intervalfit/filter_lanes.cpp, src/vecmath.cpp and src/lanes.cpp)
// on both widths of its lanes (a second program built with
// -DPELLANDRO_TWO_LANES), where the sum of log F is that of vecmath's log
// and the gates those of the vector build (filter_lanes.h).
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "intervalfit/filter_lanes.h"
#include "intervalfit/filter_pass.h"
#include "intervalfit/gate.h"
#include "vecmath.h"

namespace {

bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool close(double got, double want, double tol) {
  if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want);
  return std::fabs(got - want) <= tol * std::fabs(want) + 1e-300;
}

// The moments as the model's formulas write them.
pellandro::IntervalTerms written_out(double a, double b, double c) {
  const double x = a * b, s = c * (a + a), d2 = (a + a) * a;
  if (x < 0.001) {
    return {a * a * b * b * b / 6 + (b - x * b * 0.5),
            ((d2 * std::pow(b, 3)) / 3 + (b - x * b)) * s,
            (b * b * 0.5 - std::pow(b, 3) * a * 0.5 + std::pow(b, 4) * 7 * a * a / 24) * s,
            (std::pow(b, 3) / 3 - std::pow(b, 4) * a * 0.25 + 7 * a * a * std::pow(b, 5) / 60) * s};
  }
  const double e1 = std::exp(-x), e2 = std::exp(-2 * x);
  return {(1 - e1) / a, (1 - e2) * s / (a + a), (1 - 2 * e1 + e2) * s / d2,
          (2 * x - 3 + 4 * e1 - e2) * s / (d2 * a)};
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::mt19937_64 rng(argc > 2 ? std::atoi(argv[2]) : 1);
  auto unif = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int k) { return static_cast<int>(rng() % k); };
  int bad = 0, fitted = 0;
  auto report = [&](int r, const char* what, std::size_t i) {
    if (++bad <= 10) std::printf("mismatch rep %d: %s at %zu\n", r, what, i);
  };

  // interval_terms against the written-out formulas, across the switch.
  for (int r = 0; r < reps; ++r) {
    const double a = std::pow(10, unif(-6, 1)), b = std::pow(10, unif(-4, 2));
    const double c = unif(0.01, 5);
    const pellandro::IntervalTerms t = pellandro::interval_terms(a, b, c);
    const pellandro::IntervalTerms w = written_out(a, b, c);
    // The closed form of var_int cancels to about (2/3) x^3 near the switch:
    // one rounding of its factor moves it by more than an ulp of the result.
    const double tol = 1e-12;
    if (!close(t.gain, w.gain, tol) || !close(t.var_end, w.var_end, tol) ||
        !close(t.cov_end_int, w.cov_end_int, 1e-11) ||
        !close(t.var_int, w.var_int, 1e-9)) {
      report(r, "interval_terms", 0);
    }
  }

  // The gate of a general exponent skips pow() where its value cannot
  // matter: against the formula with pow(), to the bit, around both
  // thresholds and across the range.
  {
    const double exps[] = {0.25, 0.5, 1.5, 3, 7.5, 16, 64, 1e3, 1e6, 2e6, -2, 0, NAN, INFINITY};
    int gates = 0;
    for (double p : exps) {
      const pellandro::PowFree skip = pellandro::pow_free(p);
      for (int r = 0; r < 20000; ++r, ++gates) {
        const int where = pick(5);
        const double edge = std::exp2((where % 2 == 0 ? -64 : 34) / p);
        const double ratio = where < 2   ? edge * (1 + unif(-1e-6, 1e-6))
                             : where < 4 ? std::nextafter(edge, pick(2) ? 0.0 : INFINITY)
                                         : std::pow(10, unif(-40, 40));
        const double scale = 0.5, back = ratio * scale, fwd = back * unif(0, 1);
        const double got = pellandro::gate_from_changes<0>(back, fwd, scale, p, skip);
        const double sum = 1 + std::pow(back / scale, p);
        const double capped = sum > 1e10 ? 1e10 : sum;
        const double want = std::fabs(capped) <= DBL_MAX ? capped : 1e10;
        if (!same_bits(got, want)) report(r, "gate multiplier without pow()", 0);
      }
    }
    std::printf("%d gate multipliers of general exponents checked against pow()\n", gates);
  }

  for (int r = 0; r < reps; ++r) {
    const std::size_t n = 1 + pick(r % 10 == 0 ? 3000 : 200);
    const int kind = pick(7);
    const double unit = kind == 1 ? 1e3 : (kind == 2 ? 1e-3 : 1);
    std::vector<double> rr(n);
    for (std::size_t i = 0; i < n; ++i) rr[i] = unit * unif(0.4, 1.6);
    if (kind == 3) for (std::size_t i = 0; i < n; ++i) rr[i] = (i % 2) ? 0.7 : 1.3;
    if (kind == 4) rr[pick(n)] = 0;
    if (kind == 5) rr[pick(n)] = pick(2) ? NAN : -1;
    if (kind == 6 && n > 4) for (std::size_t i = 1; i + 1 < n && i < 5; ++i) rr[i] = 1;
    const double kp = std::pow(10, unif(-4, 0.5)) / unit, ks = std::pow(10, unif(-4, 0.5)) / unit;
    const double vr = std::pow(10, unif(-3, 1)), nr = pick(8) == 0 ? 0 : std::pow(10, unif(-5, 1)) * unit;
    const double powers[] = {1, 2, 1.5, 0, -1, 3, 16};
    const double cuts[] = {INFINITY, 3, 1.5, 2, 0, NAN, 1e10};
    const double scale = pick(5) == 0 ? 0 : unif(0.05, 1);
    const double power = powers[pick(7)], cut = cuts[pick(7)];

    std::vector<double> g(n);
#if defined(PELLANDRO_VECMATH)
    pellandro::filter_lanes::gate_multipliers(rr.data(), n, scale, power, g.data());
#else
    pellandro::gate_multipliers(rr.data(), n, scale, power, g.data());
#endif
    const pellandro::PassOut ref = pellandro::gls_pass(rr, g, kp, ks, vr, nr, pick(2));
    const pellandro::FitPass fast = pellandro::fit_pass(rr.data(), n, kp, ks, vr, nr, scale, power, cut);

    if (!same_bits(fast.nu0, ref.nu0)) report(r, "nu0", 0);
    std::size_t below = 0;
    double log_f = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double* t = fast.terms.get() + 3 * i;
      const bool admitted = cut > g[i];
      below += admitted;
      if (!same_bits(t[0], ref.v_const[i])) report(r, "v_const", i);
      if (!same_bits(t[1], ref.v_rr[i])) report(r, "v_rr", i);
      if (!same_bits(std::fabs(t[2]), ref.f_gated[i])) report(r, "F", i);
      if (!std::isnan(t[2]) && (t[2] > 0) != admitted) report(r, "admission", i);
      if (admitted) log_f += pellandro::vecmath::log1(ref.f_gated[i]);
    }
    const bool usable = std::isfinite(ref.nu0) && ref.nu0 > 0;
    if (fast.below != below) report(r, "count below the cut", 0);
    // A NaN F (which makes nu0 = 0) carries no sign, and the fast form
    // leaves it out of its sum: the sums agree wherever nu0 is usable.
    if (usable && !same_bits(fast.log_f_below, log_f)) {
      report(r, "sum of log F", 0);
    }

    // The first interval starts from the zero state and the covariance
    // diag(var_ratio, 1, 0, 0): F_0 = max(1e-12, H_0 + w_0) with w_0 from
    // the two components' moments, v_const = 1 and v_rr = rr_0.
    const double dt = rr[0];
    const pellandro::IntervalTerms tp = pellandro::interval_terms(kp, dt, vr);
    const pellandro::IntervalTerms ts = pellandro::interval_terms(ks, dt, 1.0);
    const double g_noise = g[0] * nr;
    const double H = (g_noise > 1e12 ? 1e12 : g_noise) * dt;
    const double w = ((tp.gain * vr) * tp.gain + tp.var_int) +
                     ((ts.gain * 1.0) * ts.gain + ts.var_int);
    const double F0 = 1e-12 > H + w ? 1e-12 : H + w;
    if (!same_bits(ref.f_gated[0], F0)) report(r, "F of the first interval", 0);
    if (std::isfinite(dt) &&
        (!same_bits(ref.v_const[0], 1.0) || !same_bits(ref.v_rr[0], dt))) {
      report(r, "innovations of the first interval", 0);
    }
    fitted += usable;
  }
  std::printf("%d mismatches over %d series (%d with a usable nu0) and %d "
              "interval moments\n", bad, reps, fitted, reps);
  return bad == 0 ? 0 : 1;
}
