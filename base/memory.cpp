/*
 * Finds the smallest memory limit that applies to the process and ends it when a planned array
 * would not fit; two further calls pass hints about page use to the kernel. A limit that cannot be
 * read counts as UINT64_MAX, which drops out when the minimum is taken.
 */
#include "base/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "base/format.h"

namespace {

// The first number of a control file; "max" and unreadable files give no limit.
uint64_t limit_from(const char* path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) {
    return UINT64_MAX;
  }
  try {
    return std::stoull(word);
  } catch (...) {
    return UINT64_MAX;
  }
}

std::string mib(uint64_t bytes) { return fmt::cat(bytes / (uint64_t{1} << 20), " MiB"); }

}  // namespace

uint64_t available_memory() {
  uint64_t least = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) least = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  least = std::min(least, limit_from("/sys/fs/cgroup/memory.max"));
  least = std::min(least, limit_from("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    least = std::min<uint64_t>(least, as.rlim_cur);
  }
  return least;
}

void check_memory(const std::string& where, uint64_t count, const char* what, uint64_t bytes_each) {
  const uint64_t available = available_memory();
  // Divided, not multiplied, so the test cannot overflow: with 100 bytes available and 30 each the
  // quotient is 3, so 3 items (90) pass and 4 (120) are refused.
  const bool too_many = bytes_each != 0 && count > available / bytes_each;
  if (!too_many) return;
  // The product may not fit in 64 bits either.
  const std::string need =
      count > UINT64_MAX / bytes_each ? std::string("more than 16 EiB") : mib(count * bytes_each);
  fatal(fmt::cat(where, count, " ", what, " would take ", need, " of memory; ", mib(available),
                 " are available"));
}

void advise_huge_pages(const void* p, size_t bytes) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (p == nullptr || page_size <= 0) return;
  const auto page = static_cast<uintptr_t>(page_size);
  // Rounded inwards, so no page shared with a neighbour is advised: with 4096-byte pages, address
  // 5000 and 10000 bytes give 8192 to 12288, and a range without a whole page gives nothing.
  const auto begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void prefault(const void* p, size_t bytes) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (p == nullptr || bytes == 0 || page_size <= 0) return;
  const auto page = static_cast<uintptr_t>(page_size);
  // Rounded outwards, so partly covered end pages count too: the same 5000 and 10000 give 4096 to
  // 16384.
  const auto begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
