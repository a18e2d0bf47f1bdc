/*
 * Checks that rng reproduces the C library's rand() number for number, whether it is drawn singly,
 * as a uniform value, an index or a yes/no chance, through a cursor, or in batches made by vector
 * code. Most comparisons seed both generators alike and then draw in step, so one draw too many or
 * too few on either side shows as a mismatch. The last test covers the separate standard engine
 * returned by generator().
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdlib>
#include <vector>

namespace {

// Compares the stream with the C library's, draw by draw.
void expect_same_stream(uint32_t seed, int draws) {
  ::srand(seed);
  rng::srand(seed);
  for (int i = 0; i < draws; ++i) {
    const int want = ::rand();
    const int32_t got = rng::rand();
    if (got != want) {
      // Stops at the first difference, as the draws after it would mostly differ too and flood the
      // report.
      ADD_FAILURE() << "seed " << seed << " draw " << i << ": " << got << " != " << want;
      return;
    }
  }
}

TEST(RandStream, MatchesCLibraryForEdgeSeeds) {
  for (uint32_t seed : {0u, 1u, 42u, 2147483647u, 2147483648u, 4294967295u}) expect_same_stream(seed, 100000);
}

TEST(RandStream, MatchesCLibraryForManySeeds) {
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 50; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // The upper half of x serves as the seed; the arithmetic wraps modulo 2^64, which is well
    // defined for unsigned numbers.
    expect_same_stream(static_cast<uint32_t>(x >> 32), 1000);
  }
}

TEST(RandStream, ReseedingRestartsTheSequence) {
  rng::srand(7);
  std::vector<int32_t> first;
  for (int i = 0; i < 100; ++i) first.push_back(rng::rand());
  for (int i = 0; i < 1000; ++i) rng::rand();
  rng::srand(7);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rng::rand(), first[i]) << i;
}

TEST(RandStream, UniformAndIndexAreFormsOfOneDraw) {
  ::srand(99);
  rng::srand(99);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(rng::uniform(), ::rand() / 2147483647.0) << i;
    // The range grows from 1 to 7911082. With n equal to 1 the index must be 0, yet a draw is
    // still used up.
    const uint64_t n = 1 + static_cast<uint64_t>(i) * 7919;
    ASSERT_EQ(rng::random_index(n), static_cast<uint64_t>(::rand()) % n) << i;
  }
}

// The division-free test must agree with the comparison against the quotient
// everywhere, most of all for probabilities at and around the quotient itself.
TEST(RandStream, ChanceDecidesAsTheQuotientDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<int32_t> outputs = {0, 1, 2, 3, 1000, 1 << 20, 1 << 30, 2147483646, 2147483647};
  uint64_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Shifting by 33 leaves 31 bits, the full range of rand() from 0 to 2147483647.
    outputs.push_back(static_cast<int32_t>(x >> 33));
  }
  for (int32_t r : outputs) {
    const double q = r / 2147483647.0;
    std::vector<double> ps = {0.0, -0.0, 1.0, -1.0, 2.0, inf, -inf, nan, q, q * (1 + 0x1p-50), q * (1 - 0x1p-50)};
    double up = q, down = q;
    for (int k = 0; k < 8; ++k) {
      up = std::nextafter(up, inf);
      down = std::nextafter(down, -inf);
      ps.push_back(up);
      ps.push_back(down);
    }
    // The comparison is strict. For r of 2147483647 the quotient is 1, so even a probability of 1
    // fails there, and a NaN fails for every r.
    for (double p : ps) ASSERT_EQ(rng::happens(p, r), p > q) << "p " << p << " r " << r;
  }
}

// Each vector form makes the same batches as the plain one, and either may
// follow the other, from seeds whose tables start on each side of 2^31.
TEST(RandStream, WideRefillMakesTheSameBatches) {
  using Stream = rng::AdditiveFeedbackRandom;
  std::vector<std::pair<const char*, void (Stream::*)()>> forms = {
      {"chosen", &Stream::refill_wide}, {"four lanes", &Stream::refill_wide_sse2}};
  // The eight-lane form is tried only where wide_has_avx2() allows it, since a processor without
  // these instructions could not run it.
  if (Stream::wide_has_avx2()) forms.emplace_back("eight lanes", &Stream::refill_wide_avx2);
  std::vector<uint32_t> seeds = {1u, 2147483647u, 2147483648u, 4294967295u, 987654321u};
  for (uint32_t s = 0; s < 60; ++s) seeds.push_back(s * 2654435761u + 12345u);
  for (const auto& [name, wide_refill] : forms) {
    for (uint32_t seed : seeds) {
      Stream plain(seed), wide(seed);
      for (int batch = 0; batch < 40; ++batch) {
        plain.refill();
        // Every third batch of the wide stream is made by the plain refill, so each kind has to
        // carry on from the state the other left.
        if (batch % 3 == 2) {
          wide.refill();
        } else {
          (wide.*wide_refill)();
        }
        ASSERT_EQ(wide.position(), 0u);
        for (uint32_t i = 0; i < Stream::kBatch; ++i)
          ASSERT_EQ(wide.output(i), plain.output(i))
              << name << " seed " << seed << " batch " << batch << " output " << i;
      }
    }
  }
}

TEST(RandStream, CursorFollowsTheStream) {
  ::srand(5);
  rng::srand(5);
  const int n = 5000;  // across several batches
  {
    rng::StreamCursor draws;
    for (int i = 0; i < n; ++i) {
      const double p = (i % 7) / 6.0;
      ASSERT_EQ(draws.chance(p), p > ::rand() / 2147483647.0) << i;
      // Five times in the loop the stream is lent out for one plain draw, and the cursor must go
      // on after that draw, not repeat it.
      if (i % 1000 == 999) draws.lend([] { ASSERT_EQ(rng::rand(), ::rand()); });
    }
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rng::rand(), ::rand()) << i;
}

TEST(Generator, MinimalStandardEngine) {
  std::default_random_engine& g = rng::generator();
  g.seed(1);
  EXPECT_EQ(g(), 16807u);
  // The product is 282475249, which fits in 32 bits, so nothing wraps before the remainder is
  // taken.
  EXPECT_EQ(g(), 16807u * 16807u % 2147483647u);

  // A seed that reduces to 0 behaves as 1.
  std::default_random_engine one(1);
  // 2147483647 is the engine's modulus, so it reduces to 0 just as the seed 0 does.
  for (uint32_t seed : {2147483646u + 1u, 0u}) {
    g.seed(seed);
    one.seed(1);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(g(), one()) << seed;
  }
}

}  // namespace
