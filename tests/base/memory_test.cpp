/*
 * Checks that check_memory accepts a request that fits, refuses one that does not with an exact
 * line, and that available_memory honours RLIMIT_AS. The fatal handler is replaced by one that
 * throws, so the test can catch a refusal and compare its text. The handler is put back to nullptr
 * at the end.
 */
#include "base/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/errors.h"

namespace {

struct Refused {
  std::string line;
};
[[noreturn]] void throw_refusal(const std::string& line) { throw Refused{line}; }

TEST(Memory, RefusesCountsBeyondWhatIsAvailable) {
  const uint64_t available = available_memory();
  const uint64_t pages = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES));
  ASSERT_GT(available, 0u);
  EXPECT_LE(available, pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));

  set_fatal_handler(throw_refusal);
  check_memory("f.dat:3: ", 1000, "workplaces", 100);  // fits
  const std::string mib = std::to_string(available >> 20) + " MiB are available";
  try {
    // The request comes to about twice the available memory, so it is refused while the product
    // still fits in 64 bits.
    check_memory("f.dat:3: ", available / 100 + 1, "workplaces", 200);
    ADD_FAILURE() << "not refused";
  } catch (const Refused& r) {
    EXPECT_EQ(r.line,
              "f.dat:3: " + std::to_string(available / 100 + 1) + " workplaces would take " +
                  std::to_string((available / 100 + 1) * 200 >> 20) + " MiB of memory; " + mib);
  }
  try {
    // UINT64_MAX times 8 overflows 64 bits, so the line says more than 16 EiB instead of giving a
    // MiB figure.
    check_memory("f.dat:1: ", UINT64_MAX, "entries", 8);
    ADD_FAILURE() << "not refused";
  } catch (const Refused& r) {
    EXPECT_EQ(
        r.line,
        "f.dat:1: 18446744073709551615 entries would take more than 16 EiB of memory; " + mib);
  }
  set_fatal_handler(nullptr);
}

// Runs in the child process of EXPECT_EXIT, because the lowered limit would otherwise stay for the
// tests that follow. Status 2 means setrlimit failed, 1 that the limit was not counted.
[[noreturn]] void limit_address_space_and_report() {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = uint64_t{3} << 30;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  std::_Exit(available_memory() <= (uint64_t{3} << 30) ? 0 : 1);
}

// The address-space limit counts as well as physical memory and the cgroup.
TEST(MemoryDeathTest, AddressSpaceLimitCounts) {
  EXPECT_EXIT(limit_address_space_and_report(), testing::ExitedWithCode(0), "");
}

}  // namespace
