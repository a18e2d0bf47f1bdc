/*
 * Checks where each run's random seed comes from, how it sets the random streams and how it is
 * recorded in saved_seed.dat. SeedFiles is started once with the folders, the reuse switch and the
 * number of runs, then seed_run is called for each run, and close comes before the saved file is
 * read. Seeding changes two streams shared by the whole process, rng::rand and rng::generator.
 */
#include "driver/seeds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/random.h"
#include "tests/temp_dir.h"

namespace {

using V = std::vector<uint32_t>;

TEST(SeedFile, ReadsEverySeed) {
  TempDir tmp;
  // Covers a byte order mark, Windows line ends, blank lines and the largest 32-bit value. The
  // mark is a separate literal because a hex escape would otherwise swallow the digit 7 that
  // follows it.
  const struct {
    const char* text;
    V want;
  } cases[] = {
      {"7\n42\n", {7, 42}},
      {"\xEF\xBB\xBF" "7\r\n42\r\n", {7, 42}},
      {"  3\n\n4294967295\n", {3, 4294967295u}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected result, so the test fails if the reader never sets
    // it.
    bool opened = false;
    EXPECT_EQ(read_seed_file(tmp.write("s.dat", c.text), opened), c.want) << c.text;
    EXPECT_TRUE(opened);
  }
  bool opened = true;
  EXPECT_TRUE(read_seed_file(tmp.path() + "/none.dat", opened).empty());
  EXPECT_FALSE(opened);
}

TEST(SeedFiles, ReuseTakesEachRunsSeedAndRecordsIt) {
  TempDir tmp;
  tmp.write("in/loaded_seed.dat", "7\n42\n");
  SeedFiles seeds;
  testing::internal::CaptureStdout();
  // The last two arguments switch reuse on and announce two runs; the file must hold at least that
  // many seeds.
  seeds.start(tmp.path(), tmp.path() + "/in/", true, 2);
  EXPECT_EQ(seeds.seed_run(0), 7u);
  EXPECT_EQ(seeds.seed_run(1), 42u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Used random number seed: 7\nprinting seed : 7\nUsed random number seed: 42\nprinting seed : 42\n");
  // Closed before the read, so that no seed is still waiting in a buffer.
  seeds.close();
  EXPECT_EQ(read_file(tmp.path() + "/saved_seed.dat"), "7\n42\n");

  // Both streams are left as the last run's seed sets them.
  ::srand(42);
  EXPECT_EQ(rng::rand(), ::rand());
  // The generator is seeded with the run's seed plus 1, so seed 42 gives 43, while the C stream
  // takes 42 itself.
  std::default_random_engine g(43);
  EXPECT_EQ(rng::generator()(), g());
}

TEST(SeedFiles, GeneratorSeedWrapsAndReduces) {
  TempDir tmp;
  // seed + 1 of 2147483646 reduces to 0, of 4294967295 wraps to 0; both act as 1.
  tmp.write("in/loaded_seed.dat", "2147483646\n4294967295\n");
  SeedFiles seeds;
  testing::internal::CaptureStdout();
  seeds.start(tmp.path(), tmp.path() + "/in/", true, 2);
  for (uint32_t run : {0u, 1u}) {
    seeds.seed_run(run);
    std::default_random_engine one(1);
    EXPECT_EQ(rng::generator()(), one()) << run;
  }
  // Ends the capture and drops the text, which is not under test here.
  testing::internal::GetCapturedStdout();
}

// Without reuse no loaded_seed.dat is needed. Three runs are announced but only one is seeded, so
// the saved file holds a single line.
TEST(SeedFiles, NoReuseFirstRunKeepsStartUpSeed) {
  TempDir tmp;
  SeedFiles seeds;
  seeds.start(tmp.path(), tmp.path() + "/in/", false, 3);
  const uint32_t start_seed = seeds.current();
  testing::internal::CaptureStdout();
  EXPECT_EQ(seeds.seed_run(0), start_seed);
  testing::internal::GetCapturedStdout();
  seeds.close();
  EXPECT_EQ(read_file(tmp.path() + "/saved_seed.dat"), std::to_string(start_seed) + "\n");
}

class SeedFilesDeath : public testing::Test {
 protected:
  // This style starts the test program afresh for the child process instead of continuing from a
  // plain fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Both output streams to stderr, where the death test can match them.
  static void start(const std::string& base, const std::string& in, uint32_t runs) {
    dup2(2, 1);
    SeedFiles seeds;
    seeds.start(base, in, true, runs);
  }
  TempDir tmp_;
};

TEST_F(SeedFilesDeath, MissingFileStops) {
  EXPECT_EXIT(start(tmp_.path(), tmp_.path() + "/in/", 1), testing::ExitedWithCode(1),
              "File loaded_seed.dat does not exist\\.\n.*Seed file .*loaded_seed\\.dat");
}

TEST_F(SeedFilesDeath, ShortOrEmptyFileStops) {
  tmp_.write("in/loaded_seed.dat", "7\n");
  EXPECT_EXIT(start(tmp_.path(), tmp_.path() + "/in/", 2), testing::ExitedWithCode(1), "holds 1 seeds");
  // A blank line holds no seed, so such a file counts as empty and is refused even for one run.
  tmp_.write("in/loaded_seed.dat", "\n");
  EXPECT_EXIT(start(tmp_.path(), tmp_.path() + "/in/", 1), testing::ExitedWithCode(1), "holds 0 seeds");
}

TEST_F(SeedFilesDeath, BadSeedIsNamedWithItsLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"7 42\tx 99\n", "loaded_seed.dat:1: seed 'x' is not a number\n$"},
      {"5\n4294967296\n6\n", "loaded_seed.dat:2: seed '4294967296' is too large \\(at most 4294967295\\)\n$"},
      {"1\n-2\n3\n", "loaded_seed.dat:2: seed '-2' is negative\n$"},
  };
  for (const auto& c : cases) {
    tmp_.write("in/loaded_seed.dat", c.text);
    EXPECT_EXIT(start(tmp_.path(), tmp_.path() + "/in/", 1), testing::ExitedWithCode(1), c.message);
  }
}

// Takes the last seed and the clock. The clock is used if it is ahead (100 and 105 give 105),
// otherwise the last seed plus 1 (102 and 101 give 103).
TEST(SeedFiles, ClockSeedsOfOneExecutionAreDistinct) {
  EXPECT_EQ(next_clock_seed(100, 105), 105u);
  EXPECT_EQ(next_clock_seed(100, 100), 101u);
  // A clock behind seeds that were already raised past it.
  EXPECT_EQ(next_clock_seed(102, 101), 103u);
}

}  // namespace
