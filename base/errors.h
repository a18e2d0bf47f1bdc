#pragma once
// Fatal errors: bad input, impossible requests. By default one line on standard
// error (after what standard output holds so far) and exit status 1. A harness
// that reads inputs in-process (a fuzzer) installs a handler that throws instead.
//
// Warnings: one line on standard error each, kept for the run record; under
// --strict the first warning is fatal instead.

#include <functional>
#include <string>
#include <vector>

using FatalHandler = void (*)(const std::string& line);

void set_fatal_handler(FatalHandler handler);
// Told of a fatal error just before the process ends (never when a handler
// throws instead): the run record notes why the execution failed.
void set_fatal_observer(FatalHandler observer);
// While runs go on worker threads: called before the line is printed, and the
// process then ends at once, without the destructors other threads may still
// need. Empty: the ordinary exit.
void set_fatal_while_threaded(std::function<void()> before_exit);
// Only the first of several threads failing at once reports; the others wait
// for the end.
[[noreturn]] void fatal(const std::string& line);

// A fatal error on a thread that asked for it: thrown in place of ending the
// process, so that runs on worker threads end the execution in run order.
struct Refusal {
  std::string line;
};
// While it lives, fatal on this thread throws Refusal.
class FatalThrowsHere {
 public:
  FatalThrowsHere();
  ~FatalThrowsHere();
  FatalThrowsHere(const FatalThrowsHere&) = delete;
  FatalThrowsHere& operator=(const FatalThrowsHere&) = delete;
};

void warn(const std::string& line);
// A warning given before, again: kept for the run record without printing it,
// or fatal under --strict (a region read once for several executions).
void warn_again(const std::string& line);
void set_warnings_fatal(bool on);
const std::vector<std::string>& warnings_so_far();
void clear_warnings();
