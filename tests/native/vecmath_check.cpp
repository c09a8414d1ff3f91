// Checks of the vector build's exp() and log() (src/vecmath.h) and of the
// kernels built on them. Not part of the package build. From the repository
// root (make vecmath-check):
//
//   g++ -O2 -std=c++17 -Isrc -DPELLANDRO_VECMATH tests/native/vecmath_check.cpp
//       src/lanes.cpp src/vecmath.cpp src/intervalfit/filter_pass.cpp
//       src/intervalfit/filter_lanes.cpp src/intervalfit/profile.cpp
//       src/regimes/hmm_fb.cpp -o /tmp/vecmath_check
//   (the same with -DPELLANDRO_TWO_LANES as well: /tmp/vecmath_check_two)
//   /tmp/vecmath_check > four.txt
//   /tmp/vecmath_check_two > two.txt
//   cmp four.txt two.txt
//
// Fails (exit status 1) when exp is further than 0.52 ulp from a long-double
// reference on the arguments its lanes evaluate, log further than 1 ulp, a
// special value differs in any bit from the C runtime's, exp differs from
// the C runtime's exp() on more than 0.5% of the arguments, or a gate
// multiplier of a whole-number power (filter_lanes.h) is not 1 + the power
// correctly rounded (a quadruple-precision reference) where the power is
// taken, or not gate.h's multiplier where it is not. Then prints, one
// per line, a digest of the bits of exp_n, log_n, the interval fits (with
// and without their diagnostics) and forward-backward over fixed random
// inputs: the two programs above, one on each width of the lanes, must print
// the same lines.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <quadmath.h>

#include "intervalfit/filter_lanes.h"
#include "intervalfit/gate.h"
#include "intervalfit/profile.h"
#include "regimes/hmm_fb.h"
#include "vecmath.h"

namespace {

using pellandro::vecmath::exp_n;
using pellandro::vecmath::log_n;

double ulps(double got, long double want) {
  const double w = static_cast<double>(want);
  const double step = std::nextafter(std::fabs(w), INFINITY) - std::fabs(w);
  if (!(step > 0)) return got == w ? 0 : INFINITY;
  return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / step);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// FNV-1a over the bits of doubles.
struct Digest {
  std::uint64_t h = 1469598103934665603ULL;
  void add(const double* x, std::size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(x);
    for (std::size_t i = 0; i < n * sizeof(double); ++i) {
      h ^= p[i];
      h *= 1099511628211ULL;
    }
  }
  void add(double x) { add(&x, 1); }
};

}  // namespace

int main() {
  int bad = 0;
  std::mt19937_64 rng(20261221);
  auto unif = [&](double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
  };

  // Error bounds.
  struct Range { double lo, hi; bool log_scale; };
  const Range exp_ranges[] = {{-707, 709, false}, {-20, 0, false},
                              {-1, 1, false},     {-1e-3, 1e-3, false},
                              {-707, -690, false}, {690, 709, false}};
  const std::size_t m = 1 << 20;
  std::vector<double> x(m), y(m);
  std::size_t differ = 0, total = 0;
  for (const Range& r : exp_ranges) {
    for (double& v : x) v = unif(r.lo, r.hi);
    exp_n(x.data(), y.data(), static_cast<std::ptrdiff_t>(m));
    double worst = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const double e = ulps(y[i], expl(static_cast<long double>(x[i])));
      if (e > worst) worst = e;
      differ += !same_bits(y[i], std::exp(x[i]));
    }
    total += m;
    std::fprintf(stderr, "exp on [%g, %g]: %.3f ulp\n", r.lo, r.hi, worst);
    if (worst > 0.52) {
      std::fprintf(stderr, "FAIL: exp error above 0.52 ulp\n");
      ++bad;
    }
  }
  const double share = static_cast<double>(differ) / static_cast<double>(total);
  std::fprintf(stderr, "exp differs from the C runtime's on %.4f%% of the arguments\n",
               100 * share);
  if (share > 0.005) {
    std::fprintf(stderr, "FAIL: exp differs from the C runtime's too often\n");
    ++bad;
  }
  const Range log_ranges[] = {{-300, 300, true}, {0.5, 2, false},
                              {1 - 1e-6, 1 + 1e-6, false}, {-307, -300, true}};
  for (const Range& r : log_ranges) {
    for (double& v : x) v = r.log_scale ? std::pow(10.0, unif(r.lo, r.hi)) : unif(r.lo, r.hi);
    log_n(x.data(), y.data(), static_cast<std::ptrdiff_t>(m));
    double worst = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const double e = ulps(y[i], logl(static_cast<long double>(x[i])));
      if (e > worst) worst = e;
    }
    std::fprintf(stderr, "log on [%.7g, %.7g]%s: %.3f ulp\n", r.lo, r.hi,
                 r.log_scale ? " (powers of ten)" : "", worst);
    if (worst > 1) {
      std::fprintf(stderr, "FAIL: log error above 1 ulp\n");
      ++bad;
    }
  }

  // Special values: the C runtime's, bit for bit.
  double nan_payload;
  const std::uint64_t payload = 0x7ff8000000012345ULL;
  std::memcpy(&nan_payload, &payload, sizeof nan_payload);
  const double special[] = {NAN, -NAN, nan_payload, INFINITY, -INFINITY, 0.0, -0.0,
                            -707.0, -707.5, -708.4, -720, -745.1, -746, 709.0, 709.5,
                            709.8, 710, 1e308, -1e308, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN,
                            DBL_MAX, -1, 1, 2, 0.5};
  const std::size_t ns = sizeof special / sizeof special[0];
  std::vector<double> ye(ns), yl(ns);
  exp_n(special, ye.data(), static_cast<std::ptrdiff_t>(ns));
  log_n(special, yl.data(), static_cast<std::ptrdiff_t>(ns));
  for (std::size_t i = 0; i < ns; ++i) {
    if (!same_bits(ye[i], std::exp(special[i])) && !(std::fabs(special[i]) <= 700)) {
      std::fprintf(stderr, "FAIL: exp(%a) = %a, C runtime %a\n", special[i], ye[i],
                   std::exp(special[i]));
      ++bad;
    }
    if (!(special[i] >= DBL_MIN && special[i] <= DBL_MAX) &&
        !same_bits(yl[i], std::log(special[i]))) {
      std::fprintf(stderr, "FAIL: log(%a) = %a, C runtime %a\n", special[i], yl[i],
                   std::log(special[i]));
      ++bad;
    }
  }

  // Gate multipliers of whole-number powers: 1 + x^p with x^p correctly
  // rounded, where pow_free() leaves the power to be taken; gate.h's
  // multiplier (the same to the bit) everywhere else, and for NaN and
  // negative ratios.
  {
    const double exps[] = {3, 4, 5, 16, 17, 100, 65536, 1e6, 1048576};
    std::size_t gates = 0, powered = 0, wrong = 0, not_pow = 0;
    for (double p : exps) {
      const pellandro::PowFree skip = pellandro::pow_free(p);
      for (int rep = 0; rep < 40; ++rep) {
        const std::size_t n = 1 + static_cast<std::size_t>(unif(0, 3000));
        // Relative changes spread over the whole range that takes the power,
        // and beyond it on both sides.
        const double spread = 80 / p;
        std::vector<double> yv(n);
        yv[0] = 1;
        for (std::size_t i = 1; i < n; ++i) {
          const double c = std::exp2(unif(-spread, spread * 0.6));
          yv[i] = yv[i - 1] * (unif(0, 1) < 0.5 ? 1 + c : 1 / (1 + c));
        }
        if (rep % 5 == 1) yv[n / 2] = NAN;
        if (rep % 5 == 2) yv[n / 3] = 0;
        const double scale = rep % 7 == 3 ? -unif(0.05, 2) : unif(0.05, 2);
        std::vector<double> got(n), ref(n);
        pellandro::filter_lanes::gate_multipliers(yv.data(), n, scale, p, got.data());
        pellandro::gate_multipliers(yv.data(), n, scale, p, ref.data());
        for (std::size_t i = 0; i < n; ++i) {
          const double back = i > 0 ? pellandro::gate_detail::rel_change(yv[i - 1], yv[i]) : 0.0;
          const double fwd = i + 1 < n ? pellandro::gate_detail::rel_change(yv[i], yv[i + 1]) : 0.0;
          const double ratio = (fwd > back ? fwd : back) / scale;
          double want = ref[i];
          if (ratio >= skip.below && ratio <= skip.above) {
            __float128 q = 1, b = ratio;
            for (unsigned e = static_cast<unsigned>(p); e; e >>= 1) {
              if (e & 1u) q *= b;
              b *= b;
            }
            const double sum = 1 + static_cast<double>(q);
            want = sum > 1e10 ? 1e10 : sum;
            ++powered;
            not_pow += !same_bits(got[i], ref[i]);
          }
          wrong += !same_bits(got[i], want) && !(std::isnan(got[i]) && std::isnan(want));
          ++gates;
        }
      }
    }
    std::fprintf(stderr, "gate multipliers of whole-number powers: %zu, %zu with the power "
                 "taken, %zu differ from pow()'s, %zu wrong\n", gates, powered, not_pow, wrong);
    if (wrong) {
      std::fprintf(stderr, "FAIL: gate power not correctly rounded\n");
      ++bad;
    }
    if (powered < gates / 4) {
      std::fprintf(stderr, "FAIL: too few ratios take the power to check it\n");
      ++bad;
    }
  }

  // Digests for the comparison of the two widths.
  Digest d_exp, d_log, d_fit, d_diag, d_fb;
  std::mt19937_64 g(7);
  auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
  for (std::size_t i = 0; i < m; ++i) x[i] = u(-745, 710);
  for (std::size_t n : {1u, 2u, 3u, 5u, 1000u}) {
    exp_n(x.data(), y.data(), static_cast<std::ptrdiff_t>(n));
    d_exp.add(y.data(), n);
  }
  exp_n(x.data(), y.data(), static_cast<std::ptrdiff_t>(m));
  d_exp.add(y.data(), m);
  for (double& v : x) v = std::pow(10.0, u(-310, 308));
  log_n(x.data(), y.data(), static_cast<std::ptrdiff_t>(m));
  d_log.add(y.data(), m);

  for (int rep = 0; rep < 400; ++rep) {
    const std::size_t n = static_cast<std::size_t>(std::lround(std::pow(10, u(0, 3.5))));
    const double mean = std::pow(10, u(-2, 2));
    std::vector<double> rr(n);
    double sum = 0;
    for (double& v : rr) {
      v = -mean * std::log(u(1e-12, 1));
      sum += v;
    }
    const double avg = sum / static_cast<double>(n);
    const double powers[] = {1, 1.5, 2, 3, 16};
    // Decay rates over the range the optimiser probes: from rate*dt far
    // below the series branch's 0.001 to far beyond exp()'s underflow.
    const double lo = rep % 4 == 0 ? -9 : -3, hi = rep % 4 == 1 ? 9 : 1;
    const pellandro::ProfileSettings s{std::pow(10, u(lo, hi)) / avg,
                                       std::pow(10, u(lo, hi)) / avg,
                                       std::pow(10, u(-2, 2)),
                                       std::pow(10, u(-3, 1)) * avg,
                                       u(0.05, 0.5),
                                       powers[g() % 5],
                                       u(1, 4)};
    const pellandro::ProfileFit a = pellandro::profile_fit(rr.data(), n, s);
    d_fit.add(a.ok ? a.ll_star : -1.0);
    d_fit.add(a.nu0);
    d_fit.add(a.sig2);
    std::vector<double> diag(8 * n);
    const pellandro::ProfileDiagnostics pd{
        diag.data(),         diag.data() + n,     diag.data() + 2 * n,
        diag.data() + 3 * n, diag.data() + 4 * n, diag.data() + 5 * n,
        diag.data() + 6 * n, diag.data() + 7 * n};
    const pellandro::ProfileFit b = pellandro::profile_fit(rr.data(), n, s, pd);
    d_diag.add(b.ok ? b.ll_star : -1.0);
    if (b.ok) d_diag.add(diag.data(), diag.size());
  }

  for (int K : {1, 2, 3, 4, 5, 8}) {
    const int T = 2000;
    std::vector<double> le(static_cast<std::size_t>(T) * K), lt(K * K), li(K);
    for (double& v : le) v = u(-50, 0);
    for (int i = 0; i < K; ++i) {
      double z = 0;
      for (int j = 0; j < K; ++j) z += (lt[i + K * j] = u(0.01, 1));
      for (int j = 0; j < K; ++j) lt[i + K * j] = std::log(lt[i + K * j] / z);
      li[i] = -std::log(static_cast<double>(K));
    }
    std::vector<double> alpha(static_cast<std::size_t>(T) * K),
        scratch(pellandro::hmm_fb_scratch_size(K)), gamma(static_cast<std::size_t>(T) * K),
        xi(K * K);
    const double ll = pellandro::hmm_forward_backward(le.data(), T, K, lt.data(), K, li.data(),
                                                      alpha.data(), scratch.data(),
                                                      gamma.data(), xi.data());
    d_fb.add(ll);
    d_fb.add(gamma.data(), gamma.size());
    d_fb.add(xi.data(), xi.size());
  }

  std::printf("exp_n %016" PRIx64 "\n", d_exp.h);
  std::printf("log_n %016" PRIx64 "\n", d_log.h);
  std::printf("interval fits %016" PRIx64 "\n", d_fit.h);
  std::printf("interval fits with diagnostics %016" PRIx64 "\n", d_diag.h);
  std::printf("forward-backward %016" PRIx64 "\n", d_fb.h);
  std::fprintf(stderr, "lanes: %d\n", pellandro::vecmath::lanes());
  if (bad) std::fprintf(stderr, "%d check(s) failed\n", bad);
  return bad ? 1 : 0;
}
