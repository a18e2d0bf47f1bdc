#pragma once
// The two random streams of a run and the forms of a draw. Every consumer goes
// through here; nothing else seeds or calls a generator. A run owns its streams
// and binds them to the thread that simulates it; the draws reach them through
// rand_stream() and generator().
//
// The `rand` stream reproduces the C library's additive-feedback generator
// (degree 31, separation 3) exactly, seed for seed, without its lock, so results
// do not depend on the platform's C library.

#include <emmintrin.h>

#include <cstdint>
#include <random>

namespace rng {

class AdditiveFeedbackRandom {
 public:
  static constexpr int32_t kMax = 2147483647;
  // Outputs are made this many at a time: the recurrence then runs as a tight
  // loop, and a draw is one load and an increment.
  static constexpr uint32_t kBatch = 1023;

  constexpr explicit AdditiveFeedbackRandom(uint32_t seed = 1) { seed_with(seed); }

  constexpr void seed_with(uint32_t seed) {
    if (seed == 0) seed = 1;
    // The C library's table, filled from the seed by the minimal standard generator.
    uint32_t table[kDeg] = {};
    table[0] = seed;
    // The C library holds the seed as a signed 32-bit word; seeds of 2^31 and
    // above start negative, and the sequence depends on that.
    int32_t word = static_cast<int32_t>(seed);
    for (uint32_t i = 1; i < kDeg; ++i) {
      const int64_t hi = word / 127773;
      const int64_t lo = word % 127773;
      word = static_cast<int32_t>(16807 * lo - 2836 * hi);
      if (word < 0) word += 2147483647;
      table[i] = static_cast<uint32_t>(word);
    }
    // Its first output adds table[0] to table[3], the one 31 places before the
    // output: laid out in sequence order, the table starts at element 3.
    for (uint32_t k = 0; k < kDeg; ++k) x_[kBatch + k] = table[(kSep + k) % kDeg];
    pos_ = kBatch;
    for (uint32_t i = 0; i < kDeg * 10; ++i) next();
  }

  [[gnu::always_inline]] constexpr int32_t next() {
    if (pos_ == kBatch) refill();
    return output(pos_++);
  }

  // For StreamCursor: the position of the next output in the current batch.
  uint32_t position() const { return pos_; }
  void set_position(uint32_t pos) { pos_ = pos; }
  [[gnu::always_inline]] constexpr int32_t output(uint32_t pos) const {
    return static_cast<int32_t>(x_[kDeg + pos] >> 1);
  }
  // The words behind the outputs from pos on, each output its word shifted
  // right by one: for a pass that compares several outputs at a time.
  const uint32_t* words(uint32_t pos) const { return &x_[kDeg + pos]; }
  // Makes the next batch and sets the position to its start.
  constexpr void refill() {
    for (uint32_t k = 0; k < kDeg; ++k) x_[k] = x_[kBatch + k];
    static_assert(kSep == 3 && kBatch % 3 == 0);
    // The three latest values ride in registers, three outputs a turn so that each
    // register takes the value it is next needed as: read back from memory, each
    // would wait on the store just made, and a vectorised load would straddle two stores.
    uint32_t a = x_[kDeg - 3], b = x_[kDeg - 2], c = x_[kDeg - 1];
    for (uint32_t k = kDeg; k < kDeg + kBatch; k += 3) {
      a += x_[k - kDeg];
      x_[k] = a;
      b += x_[k + 1 - kDeg];
      x_[k + 1] = b;
      c += x_[k + 2 - kDeg];
      x_[k + 2] = c;
    }
    pos_ = 0;
  }
  // The same batch as refill() in vector registers, for the sweep of a pass
  // shared out, which refill() bounds (random.cpp): eight outputs at a time
  // where the processor has AVX2, else four.
  void refill_wide();
  // Its two forms, for the tests; the eight-lane one only where wide_has_avx2().
  void refill_wide_sse2();
  void refill_wide_avx2();
  static bool wide_has_avx2();

 private:
  static constexpr uint32_t kDeg = 31;
  static constexpr uint32_t kSep = 3;
  // The sequence in order: the 31 values before the batch, then the batch.
  // Each value is the sum of the ones 31 and 3 places before it.
  uint32_t x_[kDeg + kBatch] = {};
  uint32_t pos_ = kBatch;
};

// The streams of one run, seeded at its start.
struct Streams {
  AdditiveFeedbackRandom rand{1};
  std::default_random_engine generator{1};
};

// The streams of the run this thread simulates. A pointer that is constant-
// initialised: the draw sits on the hottest path, and it is reached without a call.
inline constinit thread_local Streams* g_streams = nullptr;

// Binds a run's streams to this thread while it lives, and restores what was bound before.
class Bind {
 public:
  explicit Bind(Streams& s) : before_(g_streams) { g_streams = &s; }
  ~Bind() { g_streams = before_; }
  Bind(const Bind&) = delete;
  Bind& operator=(const Bind&) = delete;

 private:
  Streams* before_;
};

inline AdditiveFeedbackRandom& rand_stream() { return g_streams->rand; }
inline std::default_random_engine& generator() { return g_streams->generator; }

inline void srand(uint32_t seed) { rand_stream().seed_with(seed); }
[[gnu::always_inline]] inline int32_t rand() { return rand_stream().next(); }

// The uniform number: an event of probability p happens when p > uniform().
[[gnu::always_inline]] inline double uniform() { return rand() / 2147483647.0; }

// Whether `p > r / kMax` for an output r, the test of an event of probability p,
// without the division in all but about one case in 2^49: the product with the
// reciprocal lies within 2^-51 of the quotient, and the sign of a difference of
// doubles is exact, so only a p within 2^-50 of it needs the quotient itself.
// The miss is tested first and expected: nearly every event of a pass misses, so
// the branch is learnt, where one on whether p is 0 (its group has nobody
// infected) would follow the mix of groups, which no predictor learns.
[[gnu::always_inline]] inline bool happens(double p, int32_t r) {
  constexpr double kReciprocal = 1.0 / 2147483647.0;
  const double d = p - r * kReciprocal;
  if (__builtin_expect(d < -0x1p-50, 1)) return false;
  if (d > 0x1p-50) return true;
  return p > r / 2147483647.0;  // also where p is not a number
}

// True with probability p: the same draw and outcome as `p > uniform()`.
[[gnu::always_inline]] inline bool chance(double p) { return happens(p, rand()); }

// The random index over a list of size n (n > 0).
inline uint64_t random_index(uint64_t n) { return static_cast<uint64_t>(rand()) % n; }

// The rand stream's position held in a local for the length of a pass over the
// population, where it can stay in a register instead of making every draw wait
// for the store of the one before. The same sequence as rand(); anything the pass
// calls that may draw itself goes through lend().
class StreamCursor {
 public:
  StreamCursor() : stream_(rand_stream()), pos_(stream_.position()) {}
  ~StreamCursor() { stream_.set_position(pos_); }
  StreamCursor(const StreamCursor&) = delete;
  StreamCursor& operator=(const StreamCursor&) = delete;

  [[gnu::always_inline]] int32_t next() {
    if (pos_ == AdditiveFeedbackRandom::kBatch) {
      stream_.refill();
      pos_ = 0;
    }
    return stream_.output(pos_++);
  }
  [[gnu::always_inline]] bool chance(double p) { return happens(p, next()); }

  // Whether none of the next K draws (K <= 4) is below its limit, the limits
  // in a vector's lanes in draw order, each less one (the limit 0 is -1, the
  // greatest, 2^31, fits a signed lane; lanes past K hold -1); if so they are
  // made. Outputs are below 2^31, so the signed compare is exact. False also
  // where the batch ends: the caller then draws one at a time.
  template <uint32_t K>
  [[gnu::always_inline]] bool none_below(__m128i limit_less_one) {
    static_assert(K >= 1 && K <= 4);
    if (pos_ + 4 > AdditiveFeedbackRandom::kBatch) return false;
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream_.words(pos_)));
    const __m128i miss = _mm_cmpgt_epi32(_mm_srli_epi32(words, 1), limit_less_one);
    if (_mm_movemask_ps(_mm_castsi128_ps(miss)) != 0xF) return false;
    pos_ += K;
    return true;
  }
  // The same with the first draw against a probability p itself (its lane's
  // limit -1): true only where happens(p, r) is false without the quotient.
  template <uint32_t K>
  [[gnu::always_inline]] bool none_below(double p, __m128i limit_less_one) {
    if (pos_ + 4 > AdditiveFeedbackRandom::kBatch) return false;
    constexpr double kReciprocal = 1.0 / 2147483647.0;
    if (!(p - stream_.output(pos_) * kReciprocal < -0x1p-50)) return false;
    return none_below<K>(limit_less_one);
  }

  // Whether none of the next four draws happens, the probabilities in order:
  // true only where each is a miss of happens() without the quotient, so a
  // false asks for the draws one at a time.
  [[gnu::always_inline]] bool none_happen(const double (&p)[4]) {
    if (pos_ + 4 > AdditiveFeedbackRandom::kBatch) return false;
    const __m128i r = _mm_srli_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream_.words(pos_))), 1);
    const __m128d reciprocal = _mm_set1_pd(1.0 / 2147483647.0), below = _mm_set1_pd(-0x1p-50);
    const __m128d d01 =
        _mm_sub_pd(_mm_loadu_pd(p), _mm_mul_pd(_mm_cvtepi32_pd(r), reciprocal));
    const __m128d d23 = _mm_sub_pd(
        _mm_loadu_pd(p + 2),
        _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(r, _MM_SHUFFLE(3, 2, 3, 2))), reciprocal));
    if ((_mm_movemask_pd(_mm_cmplt_pd(d01, below)) & _mm_movemask_pd(_mm_cmplt_pd(d23, below))) !=
        3) {
      return false;
    }
    pos_ += 4;
    return true;
  }

  // The next draws against limits, one at a time, up to the first one below
  // its limit: returns its index, or K when none is. Each limit is the count of
  // outputs r with happens(p, r) of that draw's probability p (a prefix of the
  // outputs), so the outcomes are those of chance(p).
  template <uint32_t K>
  [[gnu::always_inline]] uint32_t first_below(const uint32_t (&limit)[K]) {
    for (uint32_t i = 0; i < K; ++i) {
      if (static_cast<uint32_t>(next()) < limit[i]) return i;
    }
    return K;
  }

  // Runs f with the stream's own position current. Inlined, so that the position
  // stays in its register around the call.
  template <typename F>
  [[gnu::always_inline]] void lend(F&& f) {
    stream_.set_position(pos_);
    f();
    pos_ = stream_.position();
  }

 private:
  AdditiveFeedbackRandom& stream_;
  uint32_t pos_;
};

}  // namespace rng
