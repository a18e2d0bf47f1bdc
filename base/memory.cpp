#include "base/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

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

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A path of mountinfo, whose blanks and backslashes are written as octal escapes.
std::string unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto octal = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool has_word(const std::string& list, const std::string& word) {
  std::istringstream in(list);
  for (std::string w; std::getline(in, w, ',');) {
    if (w == word) return true;
  }
  return false;
}

// One hierarchy's mount: where it is, and which group its root is.
struct Mount {
  std::string point, root;
  bool found = false;
};

// The least of the named limits in the group's folder and in each above it, up
// to the mount point.
uint64_t tightest(const Mount& m, const std::string& group, const std::string& prefix,
                  std::initializer_list<const char*> files) {
  // The group as seen from the mount's root (a namespace may mount a subtree).
  std::string rel = group;
  if (m.root != "/" && rel.compare(0, m.root.size(), m.root) == 0 &&
      (rel.size() == m.root.size() || rel[m.root.size()] == '/')) {
    rel.erase(0, m.root.size());
  }
  if (rel.empty() || rel[0] != '/') rel.insert(rel.begin(), '/');
  uint64_t least = UINT64_MAX;
  for (;;) {
    const std::string dir = prefix + m.point + (rel == "/" ? "" : rel);
    for (const char* f : files) least = std::min(least, limit_from((dir + "/" + f).c_str()));
    if (rel == "/") break;
    rel.erase(std::max<size_t>(rel.rfind('/'), 1));
  }
  return least;
}

}  // namespace

uint64_t cgroup_memory_limit(const std::string& proc_self, const std::string& root) {
  // Where the hierarchies are mounted: the unified one, and the older one with
  // the memory controller.
  Mount unified, memory;
  {
    std::ifstream in(root + proc_self + "/mountinfo");
    for (std::string line; std::getline(in, line);) {
      const std::vector<std::string> w = words_of(line);
      const auto dash = std::find(w.begin(), w.end(), "-");
      if (w.size() < 5 || dash == w.end() || w.end() - dash < 2) continue;
      const std::string& type = dash[1];
      Mount* m = nullptr;
      if (type == "cgroup2" && !unified.found) m = &unified;
      if (type == "cgroup" && !memory.found && w.end() - dash >= 4 && has_word(dash[3], "memory"))
        m = &memory;
      if (m != nullptr) *m = {unescaped(w[4]), unescaped(w[3]), true};
    }
  }
  // Without mountinfo, the usual places.
  if (!unified.found && !memory.found) {
    unified = {"/sys/fs/cgroup", "/", true};
    memory = {"/sys/fs/cgroup/memory", "/", true};
  }
  uint64_t least = UINT64_MAX;
  std::ifstream in(root + proc_self + "/cgroup");
  bool listed = false;
  for (std::string line; std::getline(in, line);) {
    // ID:CONTROLLERS:PATH; the unified hierarchy's line has no controllers.
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), group = line.substr(b + 1);
    listed = true;
    if (controllers.empty() && unified.found) {
      least = std::min(least, tightest(unified, group, root, {"memory.max", "memory.high"}));
    } else if (has_word(controllers, "memory") && memory.found) {
      least = std::min(least, tightest(memory, group, root, {"memory.limit_in_bytes"}));
    }
  }
  if (!listed) {
    // No group known: the hierarchies' roots, as a process in the root group sees them.
    if (unified.found) least = std::min(least, tightest(unified, "/", root, {"memory.max"}));
    if (memory.found)
      least = std::min(least, tightest(memory, "/", root, {"memory.limit_in_bytes"}));
  }
  return least;
}

MemoryLeft memory_left() {
  MemoryLeft left;
  uint64_t mapped = 0, resident = 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  {
    std::ifstream in("/proc/self/statm");
    if (in >> mapped >> resident && page > 0) {
      mapped *= static_cast<uint64_t>(page);
      resident *= static_cast<uint64_t>(page);
    } else {
      mapped = resident = 0;
    }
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
  const auto begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void prefault(const void* p, size_t bytes) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (p == nullptr || bytes == 0 || page_size <= 0) return;
  const auto page = static_cast<uintptr_t>(page_size);
  const auto begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
