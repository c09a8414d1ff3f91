// The vector lanes of the library (no R headers): how many lanes of doubles
// the kernels take on this processor, and the width-generic operations every
// lane loop is written in.
//
// The width. On x86-64 with GCC the lane loops come in two widths:
// four lanes (AVX2) where the processor has AVX2, two (SSE2, every x86-64
// processor) otherwise. width() asks the processor once, at its first call
// (a guarded function-local static), and keeps the answer for the life of the
// process; the library reads no environment variable and no configuration.
// Built with PELLANDRO_TWO_LANES defined (configure --enable-two-lanes),
// width() is 2 on every processor, so that both widths can be checked on one
// machine: every lane loop gives the same bits on both. Elsewhere width() is
// 1 and there are no lane loops.
//
// The lane loops. Each is written once, as a template over the vector type
// V (V2 or V4 below: GCC vector types of two or four doubles), in the
// operators of GCC's vector extension and the few overloads below that need
// an instruction of their own (the sign bits of a comparison, a table
// lookup). The library is built for the baseline processor: the two-lane
// instance runs anywhere, and the four-lane one is compiled for AVX2 by its
// entry point alone, a function with PELLANDRO_LANES_AVX2 (the AVX2 target
// and flatten), into which the template and these overloads are inlined.
// The overloads of V4 carry the AVX2 target themselves, so that they can be
// inlined there and nowhere else.
#ifndef PELLANDRO_LANES_H
#define PELLANDRO_LANES_H

#include <cstddef>
#include <cstdint>

// Only GCC: the lane templates' four-lane instances are compiled for AVX2 by
// GCC's target pragmas (PELLANDRO_V4_BEGIN below), which Clang does not apply
// to template instances; built with Clang the kernels take one lane.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PELLANDRO_HAVE_LANES 1
#endif

namespace pellandro {
namespace lanes {

// The processor's answer, from lanes.cpp: 4, 2, or 1 (see above).
int detect_width();

// The lanes the kernels take: 4, 2, or 1, fixed at the first call.
inline int width() {
  static const int w = detect_width();
  return w;
}

}  // namespace lanes
}  // namespace pellandro

#if defined(PELLANDRO_HAVE_LANES)

#include <emmintrin.h>
#include <immintrin.h>

// The templates below are written once for both widths and are inline
// functions of the baseline processor. Their four-lane instances are
// declared, and defined in one file, between PELLANDRO_V4_BEGIN and
// PELLANDRO_V4_END, which compile them for AVX2: no instance of the library
// passes or returns a vector of four doubles in a function built for a
// processor without AVX, so no call has to agree on how it would (the ABI
// GCC warns of), and the entry points' flatten inlines them all. An instance
// left out of these lists would be a baseline function of four-lane
// vectors, which the compiler reports.
#define PELLANDRO_V4_BEGIN \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define PELLANDRO_V4_END _Pragma("GCC pop_options")

// The entry point of a four-lane loop: compiled for AVX2, with every call it
// makes to a lane template and its overloads inlined.
#define PELLANDRO_LANES_AVX2 __attribute__((target("avx2"), flatten))
// The entry point of a two-lane loop, inlined likewise.
#define PELLANDRO_LANES_BASE __attribute__((flatten))
// The overloads of V4.
#define PELLANDRO_V4 __attribute__((target("avx2"))) inline

namespace pellandro {
namespace lanes {

typedef double V2 __attribute__((vector_size(16)));
typedef long long M2 __attribute__((vector_size(16)));     // masks, integers
typedef unsigned long long U2 __attribute__((vector_size(16)));  // bits
typedef double V4 __attribute__((vector_size(32)));
typedef long long M4 __attribute__((vector_size(32)));
typedef unsigned long long U4 __attribute__((vector_size(32)));

// The types that go with each vector of doubles: Mask, the comparison
// results and signed 64-bit lanes; Bits, unsigned 64-bit lanes; Logic, the
// lanes masks are combined and selected by (both(), either(), select(),
// keep() below); kWidth.
template <class V>
struct Traits;
template <>
struct Traits<V2> {
  typedef M2 Mask;
  typedef U2 Bits;
  typedef U2 Logic;
  static constexpr int kWidth = 2;
  static constexpr int kAll = 3;
};
template <>
struct Traits<V4> {
  typedef M4 Mask;
  typedef U4 Bits;
  typedef M4 Logic;
  static constexpr int kWidth = 4;
  static constexpr int kAll = 15;
};
template <class V>
using MaskOf = typename Traits<V>::Mask;
template <class V>
using BitsOf = typename Traits<V>::Bits;
template <class V>
using LogicOf = typename Traits<V>::Logic;
template <class V>
constexpr int kWidthOf = Traits<V>::kWidth;
// movemask() of a mask whose every lane is set.
template <class V>
constexpr int kAllOf = Traits<V>::kAll;

template <class V>
inline V load(const double* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
inline void store(double* p, V v) {
  __builtin_memcpy(p, &v, sizeof v);
}
template <class V>
inline V splat(double x) {
  return V{} + x;
}
// The same bits as doubles, and as unsigned and signed 64-bit lanes.
template <class V>
inline V as_double(BitsOf<V> b) {
  return (V)b;
}
template <class V>
inline V as_double(MaskOf<V> b) {
  return (V)b;
}
template <class V>
inline BitsOf<V> bits(V v) {
  return (BitsOf<V>)v;
}
// Masks: lane-wise a and b, a or b, m ? a : b, and m ? v : 0, by bits.
// Masks (comparisons and their combinations) are combined through both()
// and either(), never by & or | of the comparisons themselves. GCC takes a
// comparison as a vector of truth values, and turns it back into a mask of
// signed 64-bit lanes where it is combined or selected by: with AVX2 by
// vpand or folded into vblendvpd, but with SSE2 alone, which has no
// instruction for it (before SSE4.1 and 4.2), lane by lane in general
// registers (each lane moved out, masked to one bit and negated, or a cmov
// per lane, and moved back), several times slower. So the two lanes combine
// and select in unsigned lanes (Logic: U2), which GCC takes as plain bits
// (pand, pandn, por, in the vector registers), and the four lanes in signed
// ones (Logic: M4), as the comparisons come, where it forms blends.
template <class V>
inline MaskOf<V> both(MaskOf<V> a, MaskOf<V> b) {
  return (MaskOf<V>)((LogicOf<V>)a & (LogicOf<V>)b);
}
template <class V>
inline MaskOf<V> either(MaskOf<V> a, MaskOf<V> b) {
  return (MaskOf<V>)((LogicOf<V>)a | (LogicOf<V>)b);
}
template <class V>
inline V select(MaskOf<V> m, V a, V b) {
  typedef LogicOf<V> L;
  return (V)((((L)a) & (L)m) | (((L)b) & ~(L)m));
}
template <class V>
inline V keep(MaskOf<V> m, V v) {
  return (V)(((LogicOf<V>)v) & (LogicOf<V>)m);
}
// |v|, by clearing the sign bit.
template <class V>
inline V abs(V v) {
  return (V)(((MaskOf<V>)v) & (MaskOf<V>{} + 0x7fffffffffffffffLL));
}
// (a < b) ? a : b and (a > b) ? a : b, as written: the second operand where
// the comparison fails (a NaN in a).
template <class V>
inline V min_of(V a, V b) {
  return select<V>(a < b, a, b);
}
template <class V>
inline V max_of(V a, V b) {
  return select<V>(a > b, a, b);
}
// Whole numbers 0 <= k < 2^51 in 64-bit lanes as doubles, and the doubles
// they compare as: k + 1.5*2^52 is exact, so the sum of k in the bits of
// 1.5*2^52 is that double, and orders as k does.
constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
template <class V, class I>
inline V biased(I k) {
  return (V)(k + (I{} + 0x4338000000000000LL));
}
template <class V, class I>
inline V to_double(I k) {
  return biased<V>(k) - kRound;
}
// One bit per lane: bit l set where lane l of m is.
// (The overloads of V4 take and give their vectors through references and
// pointers: should one of them not be inlined, or a template instance that
// calls it, the call still passes the vectors as both sides expect.)
inline int movemask(const M2& m) { return _mm_movemask_pd((__m128d)m); }
PELLANDRO_V4 int movemask(const M4& m) {
  return _mm256_movemask_pd((__m256d)m);
}

// W ints from p, as doubles (exact), into *v.
inline void load_ints(const int* p, V2* v) {
  *v = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
PELLANDRO_V4 void load_ints(const int* p, V4* v) {
  *v = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
template <class V>
inline V load_ints(const int* p) {
  V v;
  load_ints(p, &v);
  return v;
}

// A table of pairs (hi, lo) of doubles, 16-byte aligned, read at the lanes'
// indices j (each below the table's length): the his and the los.
struct alignas(16) Pair {
  double hi, lo;
};
inline void lookup(const Pair* t, const M2& j, V2* hi, V2* lo) {
  const __m128d t0 = _mm_load_pd(&t[j[0]].hi);
  const __m128d t1 = _mm_load_pd(&t[j[1]].hi);
  *hi = _mm_unpacklo_pd(t0, t1);
  *lo = _mm_unpackhi_pd(t0, t1);
}
PELLANDRO_V4 void lookup(const Pair* t, const M4& j, V4* hi, V4* lo) {
  // Plain loads (faster than gathers where measured): each entry is one
  // 16-byte load; entries 0 and 2, 1 and 3 are paired across the halves and
  // then split into his and los.
  alignas(32) long long idx[4];
  __builtin_memcpy(idx, &j, sizeof idx);
  const __m256d t02 = _mm256_insertf128_pd(
      _mm256_castpd128_pd256(_mm_load_pd(&t[idx[0]].hi)),
      _mm_load_pd(&t[idx[2]].hi), 1);
  const __m256d t13 = _mm256_insertf128_pd(
      _mm256_castpd128_pd256(_mm_load_pd(&t[idx[1]].hi)),
      _mm_load_pd(&t[idx[3]].hi), 1);
  *hi = _mm256_unpacklo_pd(t02, t13);
  *lo = _mm256_unpackhi_pd(t02, t13);
}

// The four-lane instances of the templates above (see PELLANDRO_V4_BEGIN):
// declared here as `extern template`, defined in lanes.cpp.
#define PELLANDRO_LANES_V4_INSTANCES(how)         \
  how V4 load<V4>(const double*);                 \
  how void store<V4>(double*, V4);                \
  how V4 splat<V4>(double);                       \
  how V4 as_double<V4>(U4);                       \
  how V4 as_double<V4>(M4);                       \
  how U4 bits<V4>(V4);                            \
  how M4 both<V4>(M4, M4);                        \
  how M4 either<V4>(M4, M4);                      \
  how V4 select<V4>(M4, V4, V4);                  \
  how V4 keep<V4>(M4, V4);                        \
  how V4 abs<V4>(V4);                             \
  how V4 min_of<V4>(V4, V4);                      \
  how V4 max_of<V4>(V4, V4);                      \
  how V4 biased<V4, U4>(U4);                      \
  how V4 to_double<V4, U4>(U4);                   \
  how V4 load_ints<V4>(const int*);
PELLANDRO_V4_BEGIN
PELLANDRO_LANES_V4_INSTANCES(extern template)
PELLANDRO_V4_END

}  // namespace lanes
}  // namespace pellandro

#endif

#endif
