#include "driver/random.h"

namespace rng {

void AdditiveFeedbackRandom::seed_with(uint32_t seed) {
  if (seed == 0) seed = 1;
  state_[0] = seed;
  // The C library holds the seed as a signed 32-bit word; seeds of 2^31 and
  // above start negative, and the sequence depends on that.
  int32_t word = static_cast<int32_t>(seed);
  for (int i = 1; i < kDeg; ++i) {
    int64_t hi = word / 127773;
    int64_t lo = word % 127773;
    word = static_cast<int32_t>(16807 * lo - 2836 * hi);
    if (word < 0) word += 2147483647;
    state_[i] = static_cast<uint32_t>(word);
  }
  f_ = kSep;
  r_ = 0;
  for (int i = 0; i < kDeg * 10; ++i) next();
}

}  // namespace rng
