/*
 * Checks the memory figure a process is held to, and the refusal of counts that would not fit in
 * it. The first test derives its expected messages from the memory of the machine it runs on, and
 * catches each refusal as an exception. The second lowers a real limit, in a child process. The
 * third writes fake proc and cgroup files for each case, so its expected limits are fixed.
 */
#include "base/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "tests/temp_dir.h"

namespace {

// Carries the fatal message out of check_memory by unwinding, so the test goes on after a refusal
// and can compare the text.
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
    // About twice what is available: with 8 GiB, 85899346 items of 200 bytes, reported as 16384
    // MiB.
    check_memory("f.dat:3: ", available / 100 + 1, "workplaces", 200);
    ADD_FAILURE() << "not refused";
  } catch (const Refused& r) {
    EXPECT_EQ(r.line,
              "f.dat:3: " + std::to_string(available / 100 + 1) + " workplaces would take " +
                  std::to_string((available / 100 + 1) * 200 >> 20) + " MiB of memory; " + mib);
  }
  try {
    // The product does not fit in 64 bits, so the message must give a bound and not a wrapped
    // size.
    check_memory("f.dat:1: ", UINT64_MAX, "entries", 8);
    ADD_FAILURE() << "not refused";
  } catch (const Refused& r) {
    EXPECT_EQ(
        r.line,
        "f.dat:1: 18446744073709551615 entries would take more than 16 EiB of memory; " + mib);
  }
  // The handler outlasts the test, so it is taken out again before others run.
  set_fatal_handler(nullptr);
}

// Lowers the hard limit too, for the rest of the process, so it must run in a child. The exit code
// tells a failed setrlimit (2) from a limit that was not counted (1).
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

// The process's own group is found through a fake /proc and /sys: the
// tightest limit from it up to its hierarchy's root counts, and a mount of a
// subtree (as in a container) is followed.
TEST(Memory, CgroupLimitIsTheTightestFromTheOwnGroupUp) {
  const uint64_t G = uint64_t{1} << 30;
  struct Case {
    const char* name;
    const char* mountinfo;
    const char* cgroup;
    std::vector<std::pair<const char*, uint64_t>> limits;  // file under the root, bytes
    uint64_t want;
  };
  const char* const v2 = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
  const char* const v1 =
      "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
      "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
  // The value 9223372036854771712 is 2^63 - 4096, which the older hierarchy shows for a group
  // without a limit; the 4 GiB between two of them must win. In the container case the mount's
  // root /slurm/uid_0 is taken off the group's path, which leaves job_7 below the mount point.
  const Case cases[] = {
      {"unified: a parent's max", v2, "0::/job/step\n",
       {{"sys/fs/cgroup/job/memory.max", 3 * G}, {"sys/fs/cgroup/job/step/memory.max", 5 * G}},
       3 * G},
      {"unified: the group's high below every max", v2, "0::/job/step\n",
       {{"sys/fs/cgroup/job/memory.max", 3 * G}, {"sys/fs/cgroup/job/step/memory.high", 2 * G}},
       2 * G},
      {"unified: another group's limit does not count", v2, "0::/job/step\n",
       {{"sys/fs/cgroup/other/memory.max", G}}, UINT64_MAX},
      {"older hierarchy, among other controllers", v1,
       "4:memory:/slurm/uid_0/job_7\n1:cpu:/elsewhere\n0::/\n",
       {{"sys/fs/cgroup/memory/memory.limit_in_bytes", 9223372036854771712u},
        {"sys/fs/cgroup/memory/slurm/uid_0/memory.limit_in_bytes", 4 * G},
        {"sys/fs/cgroup/memory/slurm/uid_0/job_7/memory.limit_in_bytes", 9223372036854771712u},
        {"sys/fs/cgroup/cpu/elsewhere/memory.limit_in_bytes", G}},
       4 * G},
      {"a subtree mounted, as in a container",
       "40 36 0:36 /slurm/uid_0 /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       "4:memory:/slurm/uid_0/job_7\n",
       {{"sys/fs/cgroup/memory/job_7/memory.limit_in_bytes", 6 * G}}, 6 * G},
      {"nothing readable", "", "", {}, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so no limit file is left over from the one before.
    TempDir root;
    root.write("proc/self/mountinfo", c.mountinfo);
    root.write("proc/self/cgroup", c.cgroup);
    for (const auto& [file, bytes] : c.limits) root.write(file, std::to_string(bytes) + "\n");
    // A swap limit beside the memory files, present in every case, must not change the result.
    root.write("sys/fs/cgroup/job/step/memory.swap.max", "max\n");
    EXPECT_EQ(cgroup_memory_limit("/proc/self", root.path()), c.want);
  }
}

}  // namespace
