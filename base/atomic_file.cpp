/*
 * Builds a file under a temporary name beside its target and moves it into place with one rename.
 * The first failure is kept in err_, after which writes and the rename are skipped, so a caller
 * may write and commit without testing in between.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

AtomicFile::AtomicFile(std::string path, mode_t mode) : path_(std::move(path)) {
  tmp_ = path_ + ".tmp-XXXXXX";
  fd_ = ::mkostemp(tmp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    tmp_.clear();
    fail("create", errno);
    return;
  }
  if (::fchmod(fd_, mode) != 0) fail("create", errno);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

void AtomicFile::fail(const char* step, int err) {
  if (err_ != 0) return;
  step_ = step;
  // Zero would read as success in ok(), so a missing error number becomes EIO.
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
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool AtomicFile::commit() {
  if (fd_ >= 0) {
    // close can be the call that reports a delayed write error, so it comes before the rename.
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
  // With the folder /x, /tmp/run.txt becomes /x/run.txt; a name without a slash is taken whole.
  return std::string(dir) + "/" + fixed_path.substr(slash == std::string::npos ? 0 : slash + 1);
}
