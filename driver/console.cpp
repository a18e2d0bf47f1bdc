/*
 * Swaps std::cout's buffer for one that discards while a second stream keeps the real one, and
 * draws a throttled progress line on standard error. start() comes first for both classes; until
 * then user() is std::cout itself and day() shows nothing.
 */
#include "driver/console.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "base/format.h"

void QuietLog::start() {
  std::cout.flush();
  saved_ = std::cout.rdbuf();
  user_.rdbuf(saved_);
  std::cout.rdbuf(&null_);
  on_ = true;
}

QuietLog::~QuietLog() {
  // Restored before null_ is destroyed, or std::cout would point at a dead buffer.
  if (on_) std::cout.rdbuf(saved_);
}

std::ostream& QuietLog::user() { return on_ ? user_ : std::cout; }

std::string duration_text(double seconds) {
  // Negated so that NaN becomes 0 too, which the cast below needs.
  if (!(seconds >= 0)) seconds = 0;
  // Rounds before splitting, so 59.6 becomes 60 and prints as 1m00s.
  const auto s = static_cast<uint64_t>(seconds + 0.5);
  if (s < 60) return fmt::cat(s, "s");
  if (s < 3600) return fmt::cat(s / 60, "m", s % 60 < 10 ? "0" : "", s % 60, "s");
  return fmt::cat(s / 3600, "h", (s / 60) % 60 < 10 ? "0" : "", (s / 60) % 60, "m");
}

void Progress::start(bool asked, uint32_t n_runs, uint32_t days_per_run) {
  terminal_ = isatty(STDERR_FILENO) == 1;
  shown_ = asked || terminal_;
  n_runs_ = n_runs;
  days_ = days_per_run;
  start_ = last_ = std::chrono::steady_clock::now();
}

void Progress::day(uint32_t run, uint32_t day, uint64_t infected, bool last) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Runs that end early make the estimate an upper bound.
  const double done = (run + (days_ > 0 ? static_cast<double>(day) / days_ : 1.0)) / n_runs_;
  std::string line = fmt::cat("run ", run + 1, " of ", n_runs_, ", day ", day, " of ", days_,
                              ", infected ", infected, ", elapsed ", duration_text(elapsed));
  // With 4 runs, run 1 at day 50 of 100 gives done = 1.5 / 4 = 0.375; after 30 s that is 80 - 30 =
  // 50 s left.
  if (done > 0) line += fmt::cat(", about ", duration_text(elapsed / done - elapsed), " left");
  std::cout.flush();
  if (terminal_) {
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    dirty_ = true;
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void Progress::clear() {
  if (!dirty_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  dirty_ = false;
}
