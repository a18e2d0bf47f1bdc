/*
 * Writes text files with a flush after each write and gathers their failures in one process-wide
 * record. An OutFile reports its first failure only and then ignores writes until it is opened
 * again.
 */
#include "base/out_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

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
