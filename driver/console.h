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
