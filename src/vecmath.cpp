// The vector build of vecmath.h: the C library's two- and four-lane exp and
// log, the lanes chosen once from the processor. In the scalar build this
// file is empty (the header has the inline loops).
#include "vecmath.h"

#if defined(PELLANDRO_LIBMVEC)

#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

// The vector variants of the C library (x86-64 vector function ABI: 'b' two
// lanes in an SSE register, 'd' four lanes in an AVX2 register). The four-lane
// ones pass their operand in a 256-bit register, so they are declared, and
// only ever called, with AVX2 enabled.
extern "C" {
__m128d _ZGVbN2v_exp(__m128d);
__m128d _ZGVbN2v_log(__m128d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_log(__m256d);
}

namespace pellandro {
namespace vecmath {

namespace {

using Batch = void (*)(const double*, double*, std::ptrdiff_t);

// A tail shorter than the lanes is padded with 1.0 (an ordinary argument of
// both functions) and passed through the same vector call, so every element
// is computed by the same code wherever it falls.
template <__m128d (*F)(__m128d)>
void apply2(const double* x, double* y, std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
  for (; i + 2 <= n; i += 2) _mm_storeu_pd(y + i, F(_mm_loadu_pd(x + i)));
  if (i < n) {
    double buf[2] = {x[i], 1.0};
    _mm_storeu_pd(buf, F(_mm_loadu_pd(buf)));
    y[i] = buf[0];
  }
}

__attribute__((target("avx2"))) void exp4(const double* x, double* y,
                                          std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(y + i, _ZGVdN4v_exp(_mm256_loadu_pd(x + i)));
  }
  if (i < n) {
    double buf[4] = {1.0, 1.0, 1.0, 1.0};
    std::memcpy(buf, x + i, sizeof(double) * static_cast<std::size_t>(n - i));
    _mm256_storeu_pd(buf, _ZGVdN4v_exp(_mm256_loadu_pd(buf)));
    std::memcpy(y + i, buf, sizeof(double) * static_cast<std::size_t>(n - i));
  }
}

__attribute__((target("avx2"))) void log4(const double* x, double* y,
                                          std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(y + i, _ZGVdN4v_log(_mm256_loadu_pd(x + i)));
  }
  if (i < n) {
    double buf[4] = {1.0, 1.0, 1.0, 1.0};
    std::memcpy(buf, x + i, sizeof(double) * static_cast<std::size_t>(n - i));
    _mm256_storeu_pd(buf, _ZGVdN4v_log(_mm256_loadu_pd(buf)));
    std::memcpy(y + i, buf, sizeof(double) * static_cast<std::size_t>(n - i));
  }
}

struct Table {
  Batch exp;
  Batch log;
  int lanes;
};

Table choose() {
  if (__builtin_cpu_supports("avx2")) return {exp4, log4, 4};
  return {apply2<_ZGVbN2v_exp>, apply2<_ZGVbN2v_log>, 2};
}

// Chosen at the first call (a guarded function-local static) and fixed for
// the life of the process.
const Table& table() {
  static const Table t = choose();
  return t;
}

}  // namespace

void exp_n(const double* x, double* y, std::ptrdiff_t n) {
  table().exp(x, y, n);
}

void log_n(const double* x, double* y, std::ptrdiff_t n) {
  table().log(x, y, n);
}

int lanes() { return table().lanes; }

}  // namespace vecmath
}  // namespace pellandro

#endif
