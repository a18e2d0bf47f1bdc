#include "base/random.h"

#include <immintrin.h>

namespace rng {

// The stream's draws are defined in the header, so that a thread's stream is
// initialised as a constant and a draw is inlined.
static_assert(AdditiveFeedbackRandom(1).output(0) >= 0);

namespace {

__m128i load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// The high half of a and the low half of b: the four values two places on.
__m128i halves(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}

// The recurrence applied twice, x[k] = x[k-31] + x[k-34] + x[k-6], makes four
// values from earlier ones alone. The last 36 values ride in nine registers,
// each new four taking the place of the oldest: loaded back from memory, each
// would straddle two recent stores and wait for them. About 0.7 of refill()'s
// time, held by the one addition a turn that waits on the turn before.
// Makes x[31] .. x[stop - 1] from the 31 values before them; stop - 36 a
// multiple of 36 up to the last whole turns.
[[gnu::always_inline]] inline void four_at_a_time(uint32_t* x_, uint32_t stop) {
  constexpr uint32_t kDeg = 31, kSep = 3, kFirst = 36;
  for (uint32_t k = kDeg; k < kFirst; ++k) x_[k] = x_[k - kDeg] + x_[k - kSep];
  __m128i h0 = load4(x_ + 0), h1 = load4(x_ + 4), h2 = load4(x_ + 8), h3 = load4(x_ + 12),
          h4 = load4(x_ + 16), h5 = load4(x_ + 20), h6 = load4(x_ + 24), h7 = load4(x_ + 28),
          h8 = load4(x_ + 32);
  uint32_t k = kFirst;
  // x[k-36..k-33] in a0, then x[k-32..], x[k-28..]; x[k-8..] in a7, x[k-4..] in a8.
  const auto turn = [&](__m128i& a0, __m128i a1, __m128i a2, __m128i a7, __m128i a8) {
    const __m128i lag31 = _mm_or_si128(_mm_srli_si128(a1, 4), _mm_slli_si128(a2, 12));
    const __m128i v = _mm_add_epi32(_mm_add_epi32(lag31, halves(a0, a1)), halves(a7, a8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x_ + k), v);
    k += 4;
    a0 = v;
  };
  while (k + 36 <= stop) {
    turn(h0, h1, h2, h7, h8);
    turn(h1, h2, h3, h8, h0);
    turn(h2, h3, h4, h0, h1);
    turn(h3, h4, h5, h1, h2);
    turn(h4, h5, h6, h2, h3);
    turn(h5, h6, h7, h3, h4);
    turn(h6, h7, h8, h4, h5);
    turn(h7, h8, h0, h5, h6);
    turn(h8, h0, h1, h6, h7);
  }
  for (; k < stop; ++k) x_[k] = x_[k - kDeg] + x_[k - kSep];
}

// Eight at a time. The recurrence applied four times is
//   x[k] = x[k-12] + R(k),  R(k) = 4 x[k-40] + 6 x[k-68] + 4 x[k-96] + x[k-124]
// (with z a shift by one place, (z^3 + z^31)^4 = z^12 (1 + z^28)^4), and once
// more on x[k-12],
//   x[k] = x[k-24] + R(k) + R(k-12):
// the value eight lanes wide three turns back, and no sum waits on the turn
// before. Turns start at multiples of 8 from 144, so that every load is of a
// whole earlier store: the lags 68 and 124 and R(k-12) sit four lanes off, and
// are made from whole vectors in registers by one lane-crossing permute each.
#define EPIREGION_AVX2 __attribute__((target("avx2"), always_inline)) inline
using V8 = __m256i;
EPIREGION_AVX2 V8 load8(const uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const V8*>(p));
}
// Four lanes on: the high half of a, then the low half of b.
EPIREGION_AVX2 V8 lanes_on(V8 a, V8 b) { return _mm256_permute2x128_si256(a, b, 0x21); }
// 6 x[j-64..] + x[j-120..]: four lanes on from the turn before's, the lags 68 and 124.
EPIREGION_AVX2 V8 six_one(const uint32_t* x, uint32_t j) {
  const V8 a = load8(x + j - 64);
  V8 t = _mm256_add_epi32(a, a);
  t = _mm256_add_epi32(t, a);
  t = _mm256_add_epi32(t, t);
  return _mm256_add_epi32(t, load8(x + j - 120));
}
// R(k) from the six_one values of the turn before and this one.
EPIREGION_AVX2 V8 r_of(const uint32_t* x, uint32_t k, V8 before, V8 now) {
  const V8 a = _mm256_slli_epi32(_mm256_add_epi32(load8(x + k - 40), load8(x + k - 96)), 2);
  return _mm256_add_epi32(a, lanes_on(before, now));
}
// One turn: x[k..k+7] from o (x[k-24..]), R of the last two turns.
EPIREGION_AVX2 void turn8(uint32_t* x, uint32_t& k, V8& o, V8& six, V8& r2, V8& r1) {
  const V8 s = six_one(x, k);
  const V8 r = r_of(x, k, six, s);
  six = s;
  o = _mm256_add_epi32(o, _mm256_add_epi32(r, lanes_on(r2, r1)));  // R(k-12) from R(k-16), R(k-8)
  r2 = r1;
  r1 = r;
  _mm256_storeu_si256(reinterpret_cast<V8*>(x + k), o);
  k += 8;
}

__attribute__((target("avx2"))) void eight_at_a_time(uint32_t* x, uint32_t end) {
  constexpr uint32_t kFirst = 144;  // R(k-16) reads x[k-140]; six_one of k-24, x[k-144]
  four_at_a_time(x, kFirst);
  uint32_t k = kFirst;
  const V8 s3 = six_one(x, k - 24), s2 = six_one(x, k - 16);
  V8 six = six_one(x, k - 8);
  V8 r2 = r_of(x, k - 16, s3, s2), r1 = r_of(x, k - 8, s2, six);
  V8 o3 = load8(x + k - 24), o2 = load8(x + k - 16), o1 = load8(x + k - 8);
  while (k + 24 <= end) {
    turn8(x, k, o3, six, r2, r1);
    turn8(x, k, o2, six, r2, r1);
    turn8(x, k, o1, six, r2, r1);
  }
  if (k + 8 <= end) turn8(x, k, o3, six, r2, r1);
  if (k + 8 <= end) turn8(x, k, o2, six, r2, r1);
  for (; k < end; ++k) x[k] = x[k - 31] + x[k - 3];
}
#undef EPIREGION_AVX2

// Read once: whether this processor runs the eight-lane form.
const bool g_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

bool AdditiveFeedbackRandom::wide_has_avx2() { return g_avx2; }

void AdditiveFeedbackRandom::refill_wide() {
  if (g_avx2) {
    refill_wide_avx2();
  } else {
    refill_wide_sse2();
  }
}

void AdditiveFeedbackRandom::refill_wide_sse2() {
  for (uint32_t k = 0; k < kDeg; ++k) x_[k] = x_[kBatch + k];
  four_at_a_time(x_, kDeg + kBatch);
  pos_ = 0;
}

void AdditiveFeedbackRandom::refill_wide_avx2() {
  for (uint32_t k = 0; k < kDeg; ++k) x_[k] = x_[kBatch + k];
  eight_at_a_time(x_, kDeg + kBatch);
  pos_ = 0;
}

}  // namespace rng
