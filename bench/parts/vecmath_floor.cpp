// Floors for the vector-maths benchmark: n calls of exp() (or log()) on
// arguments cycling through x, one element at a time through the C runtime
// (scalar floor), through the package's own lanes (vector floor: its
// src/vecmath.cpp compiled in, batches of 512 arguments), and through the C
// library's four-lane vector variants where the processor has AVX2 (libmvec
// floor, for comparison; NA where it cannot be measured).
// Compiled by vecmath-run.R, which puts src/ on the include path
// (PKG_CPPFLAGS = -I src) and links libmvec.
#include <Rcpp.h>

#define PELLANDRO_VECMATH 1
#include "vecmath.cpp"

#include <cmath>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#include <immintrin.h>
extern "C" {
__attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_log(__m256d);
}
#define HAVE_MVEC 1
#endif

// [[Rcpp::export]]
double scalar_floor(Rcpp::NumericVector x, double n_calls, bool use_log) {
  const double* v = x.begin();
  const R_xlen_t len = x.size();
  const long long n = static_cast<long long>(n_calls);
  double s = 0.0;
  R_xlen_t j = 0;
  for (long long c = 0; c < n; ++c) {
    s += use_log ? std::log(v[j]) : std::exp(v[j]);
    if (++j == len) j = 0;
  }
  return s;
}

#if defined(HAVE_MVEC)
__attribute__((target("avx2"))) static double vector_loop(const double* v,
                                                          R_xlen_t len,
                                                          long long n,
                                                          bool use_log) {
  __m256d s = _mm256_setzero_pd();
  R_xlen_t j = 0;
  for (long long c = 0; c + 4 <= n; c += 4) {
    const __m256d a = _mm256_loadu_pd(v + j);
    s = _mm256_add_pd(s, use_log ? _ZGVdN4v_log(a) : _ZGVdN4v_exp(a));
    j += 4;
    if (j + 4 > len) j = 0;
  }
  double out[4];
  _mm256_storeu_pd(out, s);
  return out[0] + out[1] + out[2] + out[3];
}
#endif

// [[Rcpp::export]]
double own_floor(Rcpp::NumericVector x, double n_calls, bool use_log) {
  const double* v = x.begin();
  const R_xlen_t len = x.size();
  const long long n = static_cast<long long>(n_calls);
  double out[512];
  double s = 0.0;
  R_xlen_t j = 0;
  for (long long c = 0; c < n; c += 512) {
    if (j + 512 > len) j = 0;
    const std::ptrdiff_t m = n - c < 512 ? n - c : 512;
    if (use_log) {
      pellandro::vecmath::log_n(v + j, out, m);
    } else {
      pellandro::vecmath::exp_n(v + j, out, m);
    }
    s += out[0] + out[m - 1];
    j += 512;
  }
  return s;
}

// [[Rcpp::export]]
double vector_floor(Rcpp::NumericVector x, double n_calls, bool use_log) {
#if defined(HAVE_MVEC)
  if (x.size() >= 4 && __builtin_cpu_supports("avx2")) {
    return vector_loop(x.begin(), x.size(), static_cast<long long>(n_calls),
                       use_log);
  }
#endif
  return NA_REAL;
}

// Largest distance, in units of the last place of the long-double reference
// rounded to double, of the scalar and the vector results from expl()/logl()
// over the arguments x.
// [[Rcpp::export]]
Rcpp::NumericVector ulp_error(Rcpp::NumericVector x, bool use_log) {
  double worst_s = 0, worst_v = 0, worst_o = 0;
  std::vector<double> own(x.size());
  if (use_log) {
    pellandro::vecmath::log_n(x.begin(), own.data(), x.size());
  } else {
    pellandro::vecmath::exp_n(x.begin(), own.data(), x.size());
  }
#if defined(HAVE_MVEC)
  const bool vec = __builtin_cpu_supports("avx2");
#else
  const bool vec = false;
#endif
  for (R_xlen_t i = 0; i + 4 <= x.size(); i += 4) {
    double v[4] = {NA_REAL, NA_REAL, NA_REAL, NA_REAL};
#if defined(HAVE_MVEC)
    if (vec) {
      double in[4] = {x[i], x[i + 1], x[i + 2], x[i + 3]};
      struct Call {
        __attribute__((target("avx2"))) static void run(const double* a,
                                                        double* b, bool lg) {
          const __m256d r = lg ? _ZGVdN4v_log(_mm256_loadu_pd(a))
                               : _ZGVdN4v_exp(_mm256_loadu_pd(a));
          _mm256_storeu_pd(b, r);
        }
      };
      Call::run(in, v, use_log);
    }
#endif
    for (int k = 0; k < 4; ++k) {
      const long double a = x[i + k];
      const long double ref = use_log ? logl(a) : expl(a);
      const double r = static_cast<double>(ref);
      if (!std::isfinite(r) || r == 0) continue;
      const double ulp = std::nextafter(std::fabs(r), INFINITY) - std::fabs(r);
      const double s = use_log ? std::log(x[i + k]) : std::exp(x[i + k]);
      worst_s = std::fmax(worst_s, static_cast<double>(std::fabs(s - ref) / ulp));
      worst_o = std::fmax(worst_o,
                          static_cast<double>(std::fabs(own[i + k] - ref) / ulp));
      if (vec) {
        worst_v = std::fmax(worst_v, static_cast<double>(std::fabs(v[k] - ref) / ulp));
      }
    }
  }
  return Rcpp::NumericVector::create(Rcpp::_["scalar"] = worst_s,
                                     Rcpp::_["package_lanes"] = worst_o,
                                     Rcpp::_["libmvec"] = vec ? worst_v : NA_REAL);
}

// The log-likelihood of a hidden-Markov model by the forward recursion in
// long double (expl, logl), as hi + lo doubles: the reference the two builds'
// log-likelihoods are measured against.
// [[Rcpp::export]]
Rcpp::NumericVector loglik_long_double(Rcpp::NumericMatrix le,
                                       Rcpp::NumericMatrix lt,
                                       Rcpp::NumericVector li) {
  const int T = le.nrow(), K = le.ncol();
  std::vector<long double> a(K), b(K), op(K);
  for (int k = 0; k < K; ++k) a[k] = (long double)li[k] + le(0, k);
  auto lse = [&](const std::vector<long double>& v) {
    long double m = -INFINITY;
    for (int k = 0; k < K; ++k) if (v[k] > m) m = v[k];
    long double s = 0;
    for (int k = 0; k < K; ++k) s += expl(v[k] - m);
    return m + logl(s);
  };
  for (int t = 1; t < T; ++t) {
    for (int j = 0; j < K; ++j) {
      for (int i = 0; i < K; ++i) op[i] = a[i] + lt(i, j);
      b[j] = lse(op) + le(t, j);
    }
    a.swap(b);
  }
  const long double ll = lse(a);
  const double hi = static_cast<double>(ll);
  const double lo = static_cast<double>(ll - hi);
  return Rcpp::NumericVector::create(hi, lo);
}
