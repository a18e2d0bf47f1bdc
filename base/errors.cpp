#include "base/errors.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace {

// The one sink of the process's errors and warnings: they are raised anywhere,
// from any thread, and end or mark the whole process.
struct Sink {
  FatalHandler handler = nullptr;
  FatalHandler observer = nullptr;
  bool warnings_fatal = false;
  std::function<void()> before_threaded_exit;
  std::recursive_mutex fatal_lock;
  std::vector<std::string> warnings;
};
Sink g_sink;
thread_local bool t_fatal_throws = false;

}  // namespace

FatalThrowsHere::FatalThrowsHere() { t_fatal_throws = true; }
FatalThrowsHere::~FatalThrowsHere() { t_fatal_throws = false; }

void set_fatal_handler(FatalHandler handler) { g_sink.handler = handler; }
void set_fatal_observer(FatalHandler observer) { g_sink.observer = observer; }

void set_fatal_while_threaded(std::function<void()> before_exit) {
  g_sink.before_threaded_exit = std::move(before_exit);
}

void fatal(const std::string& line) {
  if (t_fatal_throws) throw Refusal{line};
  // Held to the end; released only when a handler throws.
  std::unique_lock<std::recursive_mutex> first(g_sink.fatal_lock);
  if (g_sink.handler != nullptr) g_sink.handler(line);
  // Once only: an observer that fails itself must not come back here.
  if (FatalHandler observer = g_sink.observer) {
    g_sink.observer = nullptr;
    observer(line);
  }
  if (g_sink.before_threaded_exit) {
    g_sink.before_threaded_exit();
    std::cout.flush();
    std::cerr << line << std::endl;
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::cout.flush();
  std::cerr << line << std::endl;
  std::exit(1);
}

void warn(const std::string& line) {
  if (g_sink.warnings_fatal) fatal(line);
  g_sink.warnings.push_back(line);
  std::cout.flush();
  std::cerr << line << std::endl;
}

void warn_again(const std::string& line) {
  if (g_sink.warnings_fatal) fatal(line);
  g_sink.warnings.push_back(line);
}

void set_warnings_fatal(bool on) { g_sink.warnings_fatal = on; }
const std::vector<std::string>& warnings_so_far() { return g_sink.warnings; }
void clear_warnings() { g_sink.warnings.clear(); }
