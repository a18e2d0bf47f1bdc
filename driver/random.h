#pragma once
// The two random streams of a run and the forms of a draw. Every consumer goes
// through here; nothing else seeds or calls a generator.
//
// The `rand` stream reproduces the C library's additive-feedback generator
// (degree 31, separation 3) exactly, seed for seed, without its lock, so results
// do not depend on the platform's C library.

#include <cstdint>
#include <random>

namespace rng {

class AdditiveFeedbackRandom {
 public:
  static constexpr int32_t kMax = 2147483647;

  explicit AdditiveFeedbackRandom(uint32_t seed = 1) { seed_with(seed); }

  void seed_with(uint32_t seed);

  [[gnu::always_inline]] int32_t next() {
    uint32_t val = (state_[f_] += state_[r_]);
    f_ = f_ + 1 == kDeg ? 0 : f_ + 1;
    r_ = r_ + 1 == kDeg ? 0 : r_ + 1;
    return static_cast<int32_t>(val >> 1);
  }

 private:
  static constexpr int kDeg = 31;
  static constexpr int kSep = 3;
  uint32_t state_[kDeg];
  int f_ = kSep;
  int r_ = 0;
};

// Process-wide streams, re-seeded at the start of every run. Plain globals rather
// than function-local statics: the draw sits on the hottest path.
inline AdditiveFeedbackRandom g_rand_stream{1};
inline std::default_random_engine g_generator{1};

inline AdditiveFeedbackRandom& rand_stream() { return g_rand_stream; }
inline std::default_random_engine& generator() { return g_generator; }

inline void srand(uint32_t seed) { g_rand_stream.seed_with(seed); }
[[gnu::always_inline]] inline int32_t rand() { return g_rand_stream.next(); }

// The uniform number: an event of probability p happens when p > uniform().
[[gnu::always_inline]] inline double uniform() { return rand() / 2147483647.0; }

// The random index over a list of size n (n > 0).
inline uint64_t random_index(uint64_t n) { return static_cast<uint64_t>(rand()) % n; }

}  // namespace rng
