#include "base/out_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "base/format.h"

void OutFile::open(const std::string& path) {
  // Closed before path_ changes, so an error on closing is reported under the old name.
  close();
  path_ = path;
  failed_ = false;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) report("create", errno);
}

namespace {

// What the process's output failures leave for its exit status and run record:
// any file of any run may fail, on any thread.
struct Failures {
  std::string first;
  std::atomic<bool> failed = false;
  std::mutex lock;  // runs on several threads may fail at once
};
Failures g_failures;

}  // namespace

bool output_failed() { return g_failures.failed; }

void forget_output_failures() {
  g_failures.failed = false;
  g_failures.first.clear();
}

const std::string& first_output_failure() { return g_failures.first; }

void report_output_failure(const char* what, const std::string& path, int err) {
  const std::string line =
      fmt::cat("Could not ", what, " output file ", path, ": ", std::strerror(err));
  const std::lock_guard<std::mutex> hold(g_failures.lock);
  // Tested and set under the lock, so two threads failing at once cannot both be first.
  if (!g_failures.failed) g_failures.first = line;
  g_failures.failed = true;
  std::cout.flush();
  std::cerr << line << std::endl;
}

void OutFile::report(const char* what, int err) {
  if (failed_) return;
  failed_ = true;
  report_output_failure(what, path_, err);
}

void OutFile::write(const std::string& text) {
  if (file_ == nullptr || failed_) return;
  // The flush is part of the test because a full disk may show only when buffered bytes go out.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    report("write", errno);
  }
}

void OutFile::line(const std::string& text) {
  if (file_ == nullptr || failed_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
      std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
    report("write", errno);
  }
}

void OutFile::close() {
  if (file_ == nullptr) return;
  if (std::fclose(file_) != 0) report("write", errno);
  // The stream is gone even when fclose fails, so the pointer is dropped either way.
  file_ = nullptr;
}

namespace {

// Unbuffered as a stream buffer, so that every write comes here under the lock
// (threads flush standard output before their warnings); the bytes wait in a
// buffer of its own. After a failed write nothing more is written.
class StandardOutput final : public std::streambuf {
 public:
  StandardOutput() : by_line_(::isatty(STDOUT_FILENO) == 1) { pending_.reserve(kSize); }
  int error() {
    const std::lock_guard<std::mutex> hold(lock_);
    return err_;
  }

 protected:
  int overflow(int c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (err_ != 0) return 0;
    const size_t count = static_cast<size_t>(n);
    if (count >= kSize) {
      if (!drain() || !write_all(s, count)) return 0;
      return n;
    }
    pending_.append(s, count);
    if (pending_.size() >= kSize || (by_line_ && std::memchr(s, '\n', count) != nullptr)) {
      if (!drain()) return 0;
    }
    return n;
  }
  int sync() override {
    const std::lock_guard<std::mutex> hold(lock_);
    return err_ == 0 && drain() ? 0 : -1;
  }

 private:
  static constexpr size_t kSize = 8192;
  bool drain() {
    const bool ok = write_all(pending_.data(), pending_.size());
    pending_.clear();
    return ok;
  }
  bool write_all(const char* s, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(STDOUT_FILENO, s, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err_ = w < 0 ? errno : EIO;
        return false;
      }
      s += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  std::mutex lock_;
  std::string pending_;
  const bool by_line_;
  int err_ = 0;
};

// Never destroyed: std::cout is flushed through it at the very end of the process.
StandardOutput* g_standard_output = nullptr;

}  // namespace

void take_over_standard_output() {
  if (g_standard_output != nullptr) return;
  std::cout.flush();
  g_standard_output = new StandardOutput;
  std::cout.rdbuf(g_standard_output);
}

int standard_output_error() {
  return g_standard_output != nullptr ? g_standard_output->error() : 0;
}
