#include "base/random.h"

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

}  // namespace

// The recurrence applied twice, x[k] = x[k-31] + x[k-34] + x[k-6], makes four
// values from earlier ones alone. The last 36 values ride in nine registers,
// each new four taking the place of the oldest: loaded back from memory, each
// would straddle two recent stores and wait for them. About 0.7 of refill()'s
// time, held by the one addition a turn that waits on the turn before.
void AdditiveFeedbackRandom::refill_wide() {
  for (uint32_t k = 0; k < kDeg; ++k) x_[k] = x_[kBatch + k];
  constexpr uint32_t kFirst = 36, kEnd = kDeg + kBatch;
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
  while (k + 36 <= kEnd) {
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
  for (; k < kEnd; ++k) x_[k] = x_[k - kDeg] + x_[k - kSep];
  pos_ = 0;
}

}  // namespace rng
