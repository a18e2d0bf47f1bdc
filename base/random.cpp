#include "base/random.h"

#include <cstring>

namespace rng {

void AdditiveFeedbackRandom::seed_with(uint32_t seed) {
  if (seed == 0) seed = 1;
  // The C library's table, filled from the seed by the minimal standard generator.
  uint32_t table[kDeg];
  table[0] = seed;
  // The C library holds the seed as a signed 32-bit word; seeds of 2^31 and
  // above start negative, and the sequence depends on that.
  int32_t word = static_cast<int32_t>(seed);
  for (uint32_t i = 1; i < kDeg; ++i) {
    int64_t hi = word / 127773;
    int64_t lo = word % 127773;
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

void AdditiveFeedbackRandom::refill() {
  std::memmove(x_, x_ + kBatch, kDeg * sizeof x_[0]);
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

}  // namespace rng
