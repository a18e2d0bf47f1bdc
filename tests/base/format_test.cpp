#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string printf_g(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

TEST(Format, GeneralSixDigits) {
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {0.08, "0.08"},           {1.5e-05, "1.5e-05"}, {1500000.0, "1.5e+06"},  {123456789.0, "1.23457e+08"},
      {2.75, "2.75"},           {100.0, "100"},       {-1.0, "-1"},            {0.0, "0"},
      {double(0.08f), "0.08"},  {123456.0, "123456"}, {0.0001, "0.0001"},      {1.0 / 3.0, "0.333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::num(c.v), c.want) << c.v;
}

// The same text as the C library's %g wherever the rounding to six digits or
// the choice of exponent form could part them: ties and values just either
// side of them, each power of ten's edges, subnormals and the extremes, and
// doubles of every exponent from their bits.
TEST(Format, AsTheCLibraryWritesEveryDouble) {
  std::vector<double> values = {5e-324,
                                2.2250738585072014e-308,
                                std::numeric_limits<double>::max(),
                                -0.0,
                                0.5,
                                1.0000005,
                                1.0000015,
                                0.00012345650,
                                999999.5,
                                9999995.0,
                                999999.4999999999,
                                2.5,
                                0.000099999995,
                                1e-5,
                                1e16,
                                123456.5};
  for (int e = -310; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (const double m : {1.0, 9.999995, 9.9999949999, 9.99999500001, 1.234565, 5.0})
      values.push_back(m * p);
  }
  std::mt19937_64 gen(20261222);
  for (int i = 0; i < 200000; ++i) {
    double v;
    const uint64_t bits = gen();
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    // Shares of a count in an SLA, as the series write them.
    values.push_back(static_cast<double>(gen() % 100000) / static_cast<double>(1 + gen() % 100000));
  }
  size_t differ = 0;
  for (const double v : values) {
    for (const double s : {v, -v}) {
      if (fmt::num(s) != printf_g(s) && ++differ <= 5) {
        ADD_FAILURE() << printf_g(s) << " written " << fmt::num(s);
      }
    }
  }
  EXPECT_EQ(differ, 0u);
}

TEST(Format, NotFiniteAsTheCLibraryWritesThem) {
  volatile double zero = 0.0;  // run-time division, as in the day analysis
  const double nan = zero / zero;
  EXPECT_EQ(fmt::num(nan), printf_g(nan));
  EXPECT_EQ(fmt::num(-nan), printf_g(-nan));
  EXPECT_EQ(fmt::num(1.0 / zero), "inf");
  EXPECT_EQ(fmt::num(-1.0 / zero), "-inf");
}

TEST(Format, CatMixesTextAndNumbers) {
  EXPECT_EQ(fmt::cat("a", 1.5, ',', uint64_t{18446744073709551615ull}, " ", int32_t{-5}, std::string("|"),
                     uint32_t{4294967295u}, int64_t{-9223372036854775807ll - 1}),
            "a1.5,18446744073709551615 -5|4294967295-9223372036854775808");
}

}  // namespace
