#pragma once
// What the user sees while the runs go: with --quiet the log is dropped and only
// a few lines reach standard output; a progress line on standard error, shown on
// a terminal or with --progress.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

// The log's destination while quiet: everything written to std::cout is
// dropped, and user() writes to the real standard output.
class QuietLog {
  class NullBuffer : public std::streambuf {
   protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };

 public:
  QuietLog() = default;
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
  ~QuietLog();
  void start();
  bool on() const { return on_; }
  std::ostream& user();

 private:
  bool on_ = false;
  std::streambuf* saved_ = nullptr;
  // Kept while std::cout points here: the log lives until the process ends,
  // also when fatal() ends it while quiet.
  NullBuffer null_;
  std::ostream user_{nullptr};
};

class Progress {
 public:
  // Shown when asked, or when standard error is a terminal.
  void start(bool asked, uint32_t n_runs, uint32_t days_per_run);
  // At most a few updates a second, and always the last day of a run.
  void day(uint32_t run, uint32_t day, uint64_t infected, bool last);
  // Clears the line, so that the next line of standard output starts clean.
  void clear();

 private:
  bool shown_ = false, terminal_ = false, dirty_ = false;
  uint32_t n_runs_ = 0, days_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

// "1m05s" and the like.
std::string duration_text(double seconds);
