/*
 * Replaces a file in one step, by filling a temporary beside it and renaming that over the path.
 * The constructor clears old leftovers and creates the temporary, write appends to it, and commit
 * closes and renames it. The first failure is kept in err_ and turns the later steps into cleanup,
 * so callers may check only the result of commit, as write_file_atomically does.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

namespace {

// ".<name>.tmp-<pid>-": hidden, and telling which process writes it.
std::string temporary_prefix(const std::string& path, const char** dir_end) {
  const size_t slash = path.rfind('/');
  *dir_end = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  // For "/a/b.txt" this returns ".b.txt.tmp-" and *dir_end points just past "/a/". That pointer
  // lies inside path's own buffer, so it is valid only while path is alive and unchanged.
  return "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
}

// The temporaries of this path that a killed writer left (its process gone,
// the file untouched for a minute), removed at the first write of the path in
// this process: once, so that a record rewritten often in a folder that grows
// is not a listing each time.
void remove_stale_temporaries(const std::string& path) {
  static std::mutex lock;
  static std::set<std::string> done;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (!done.insert(path).second) return;
  }
  const char* dir_end = nullptr;
  const std::string prefix = temporary_prefix(path, &dir_end);
  const std::string dir(path.c_str(), dir_end);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  const time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(e->d_name + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '-') continue;
    // Signal 0 only probes: any error but ESRCH, such as EPERM, means the process may still exist,
    // so its file stays.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        now - st.st_mtime < 60)
      continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

AtomicFile::AtomicFile(std::string path, mode_t mode) : path_(std::move(path)) {
  remove_stale_temporaries(path_);
  const char* dir_end = nullptr;
  const std::string prefix = temporary_prefix(path_, &dir_end);
  tmp_ = std::string(path_.c_str(), dir_end) + prefix + std::to_string(::getpid()) + "-XXXXXX";
  // mkostemp overwrites the X's inside tmp_, which afterwards holds the real name.
  fd_ = ::mkostemp(tmp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    tmp_.clear();
    fail("create", errno);
    return;
  }
  // mkostemp creates the file with owner-only permissions, and fchmod, unlike open, ignores the
  // umask.
  if (::fchmod(fd_, mode) != 0) fail("create", errno);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

void AtomicFile::fail(const char* step, int err) {
  if (err_ != 0) return;
  step_ = step;
  // Zero in err_ means ok, so a failure without an error number is stored as EIO.
  err_ = err != 0 ? err : EIO;
}

void AtomicFile::write(std::string_view text) {
  while (ok() && !text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
      return;
    }
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool AtomicFile::commit() {
  if (fd_ >= 0) {
    // close can report a late write error, so it comes before the rename and prevents it.
    if (::close(fd_) != 0) fail("write", errno);
    fd_ = -1;
  }
  if (ok() && ::rename(tmp_.c_str(), path_.c_str()) != 0) fail("replace", errno);
  if (!ok()) {
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    tmp_.clear();
    return false;
  }
  committed_ = true;
  return true;
}

std::string write_file_atomically(const std::string& path, std::string_view text, mode_t mode) {
  AtomicFile f(path, mode);
  f.write(text);
  if (f.commit()) return {};
  return std::string(f.failed_step()) + " " + path + ": " + std::strerror(f.error());
}

std::string shared_record_path(const std::string& fixed_path) {
  const char* dir = std::getenv("EPIREGION_RECORD_DIR");
  if (dir == nullptr || *dir == '\0') return fixed_path;
  const size_t slash = fixed_path.rfind('/');
  return std::string(dir) + "/" + fixed_path.substr(slash == std::string::npos ? 0 : slash + 1);
}
