#include "base/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/format.h"

namespace {

// The limits are read when memory may be short (and, in a sanitizer build,
// after an address-space limit has been set): nothing here allocates.

// Reads at most cap - 1 bytes of a small file into buf, NUL-ended; false when
// it cannot be opened.
bool read_small(const char* path, char* buf, size_t cap) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got + 1 < cap) {
    const ssize_t n = ::read(fd, buf + got, cap - 1 - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  buf[got] = '\0';
  return true;
}

// The first number of a control file; "max" and unreadable files give no limit.
uint64_t limit_from(const char* path) {
  char buf[64];
  if (!read_small(path, buf, sizeof buf)) return UINT64_MAX;
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return UINT64_MAX;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const auto d = static_cast<uint64_t>(*p - '0');
    if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
    v = v * 10 + d;
  }
  return *p == '\0' || *p == '\n' || *p == ' ' ? v : UINT64_MAX;
}

std::string mib(uint64_t bytes) { return fmt::cat(bytes / (uint64_t{1} << 20), " MiB"); }

constexpr size_t kPath = 4096;

// Calls line(text, length) for each line of a file, read a block at a time;
// a line longer than the buffer is skipped.
template <typename F>
void each_line(const char* path, F line) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[2 * kPath];
  size_t have = 0;
  bool skipping = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    const bool end = n <= 0;
    have += end ? 0 : static_cast<size_t>(n);
    size_t from = 0;
    for (size_t i = 0; i < have; ++i) {
      if (buf[i] != '\n') continue;
      if (!skipping) line(buf + from, i - from);
      skipping = false;
      from = i + 1;
    }
    if (end) {
      if (from < have && !skipping) line(buf + from, have - from);
      break;
    }
    if (from == 0 && have == sizeof buf) {
      skipping = true;  // no line end in the whole buffer
      have = 0;
    } else {
      std::memmove(buf, buf + from, have - from);
      have -= from;
    }
  }
  ::close(fd);
}

// The k-th blank-separated word of [s, s + n) (from 0), or an empty view.
std::string_view word_at(const char* s, size_t n, size_t k) {
  size_t i = 0;
  for (;;) {
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t b = i;
    while (i < n && s[i] != ' ' && s[i] != '\t') ++i;
    if (b == i) return {};
    if (k-- == 0) return {s + b, i - b};
  }
}

bool has_word(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == word) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// One hierarchy's mount: where it is, and which group its root is.
struct Mount {
  char point[kPath] = "";
  char root[kPath] = "/";
  bool found = false;

  // A path of mountinfo, whose blanks and backslashes are written as octal escapes.
  static void copy(std::string_view from, char* to) {
    size_t o = 0;
    for (size_t i = 0; i < from.size() && o + 1 < kPath; ++i) {
      const auto octal = [&](size_t k) { return k < from.size() && from[k] >= '0' && from[k] <= '7'; };
      if (from[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
        to[o++] = static_cast<char>((from[i + 1] - '0') * 64 + (from[i + 2] - '0') * 8 + (from[i + 3] - '0'));
        i += 3;
      } else {
        to[o++] = from[i];
      }
    }
    to[o] = '\0';
  }
  void set(std::string_view p, std::string_view r) {
    copy(p, point);
    copy(r, root);
    found = true;
  }
};

// The least of the named limits in the group's folder and in each above it, up
// to the mount point.
uint64_t tightest(const Mount& m, std::string_view group, const char* prefix,
                  std::initializer_list<const char*> files) {
  // The group as seen from the mount's root (a namespace may mount a subtree).
  const std::string_view root(m.root);
  if (root != "/" && group.substr(0, root.size()) == root &&
      (group.size() == root.size() || group[root.size()] == '/')) {
    group.remove_prefix(root.size());
  }
  while (!group.empty() && group.back() == '/') group.remove_suffix(1);
  if (!group.empty() && group[0] != '/') return UINT64_MAX;  // not a path
  uint64_t least = UINT64_MAX;
  for (;;) {
    for (const char* f : files) {
      char path[3 * kPath];
      const int n = std::snprintf(path, sizeof path, "%s%s%.*s/%s", prefix, m.point,
                                  static_cast<int>(group.size()), group.data(), f);
      if (n > 0 && static_cast<size_t>(n) < sizeof path) least = std::min(least, limit_from(path));
    }
    if (group.empty()) break;
    group = group.substr(0, group.rfind('/'));
  }
  return least;
}

}  // namespace

uint64_t cgroup_memory_limit(const std::string& proc_self, const std::string& root) {
  char path[2 * kPath];
  // Where the hierarchies are mounted: the unified one, and the older one with
  // the memory controller.
  Mount unified, memory;
  std::snprintf(path, sizeof path, "%s%s/mountinfo", root.c_str(), proc_self.c_str());
  each_line(path, [&](const char* s, size_t n) {
    // ID PARENT DEV ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS
    size_t dash = 6;
    while (!word_at(s, n, dash).empty() && word_at(s, n, dash) != "-") ++dash;
    if (word_at(s, n, dash).empty()) return;
    const std::string_view type = word_at(s, n, dash + 1);
    if (type == "cgroup2" && !unified.found) unified.set(word_at(s, n, 4), word_at(s, n, 3));
    if (type == "cgroup" && !memory.found && has_word(word_at(s, n, dash + 3), "memory"))
      memory.set(word_at(s, n, 4), word_at(s, n, 3));
  });
  // Without mountinfo, the usual places.
  if (!unified.found && !memory.found) {
    unified.set("/sys/fs/cgroup", "/");
    memory.set("/sys/fs/cgroup/memory", "/");
  }
  uint64_t least = UINT64_MAX;
  bool listed = false;
  std::snprintf(path, sizeof path, "%s%s/cgroup", root.c_str(), proc_self.c_str());
  each_line(path, [&](const char* s, size_t n) {
    // ID:CONTROLLERS:PATH; the unified hierarchy's line has no controllers.
    const std::string_view line(s, n);
    const size_t a = line.find(':');
    const size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) return;
    const std::string_view controllers = line.substr(a + 1, b - a - 1), group = line.substr(b + 1);
    listed = true;
    if (controllers.empty() && unified.found) {
      least = std::min(least, tightest(unified, group, root.c_str(), {"memory.max", "memory.high"}));
    } else if (has_word(controllers, "memory") && memory.found) {
      least = std::min(least, tightest(memory, group, root.c_str(), {"memory.limit_in_bytes"}));
    }
  });
  if (!listed) {
    // No group known: the hierarchies' roots, as a process in the root group sees them.
    if (unified.found) least = std::min(least, tightest(unified, "/", root.c_str(), {"memory.max"}));
    if (memory.found)
      least = std::min(least, tightest(memory, "/", root.c_str(), {"memory.limit_in_bytes"}));
  }
  return least;
}

MemoryLeft memory_left() {
  MemoryLeft left;
  uint64_t mapped = 0, resident = 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  char buf[128];
  if (page > 0 && read_small("/proc/self/statm", buf, sizeof buf) &&
      std::sscanf(buf, "%" SCNu64 " %" SCNu64, &mapped, &resident) == 2) {
    mapped *= static_cast<uint64_t>(page);
    resident *= static_cast<uint64_t>(page);
  } else {
    mapped = resident = 0;
  }
  uint64_t memory = cgroup_memory_limit();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pages > 0 && page > 0)
    memory = std::min(memory, static_cast<uint64_t>(pages) * static_cast<uint64_t>(page));
  if (memory != UINT64_MAX) left.memory = memory > resident ? memory - resident : 0;
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    left.address_space = as.rlim_cur > mapped ? as.rlim_cur - mapped : 0;
  return left;
}

uint64_t available_memory() {
  uint64_t least = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) least = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  least = std::min(least, cgroup_memory_limit());
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    least = std::min<uint64_t>(least, as.rlim_cur);
  }
  return least;
}

void check_memory(const std::string& where, uint64_t count, const char* what, uint64_t bytes_each) {
  check_memory(where, count, what, bytes_each, available_memory());
}

void check_memory(const std::string& where, uint64_t count, const char* what, uint64_t bytes_each,
                  uint64_t available) {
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
