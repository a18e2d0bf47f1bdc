#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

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
