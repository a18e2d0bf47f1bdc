#include "base/errors.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace {
FatalHandler g_handler = nullptr;
FatalHandler g_observer = nullptr;
bool g_warnings_fatal = false;
std::function<void()> g_before_threaded_exit;
std::recursive_mutex g_fatal_lock;
std::vector<std::string> g_warnings;
}  // namespace

void set_fatal_handler(FatalHandler handler) { g_handler = handler; }
void set_fatal_observer(FatalHandler observer) { g_observer = observer; }

void set_fatal_while_threaded(std::function<void()> before_exit) {
  g_before_threaded_exit = std::move(before_exit);
}

void fatal(const std::string& line) {
  // Held to the end; released only when a handler throws.
  std::unique_lock<std::recursive_mutex> first(g_fatal_lock);
  if (g_handler != nullptr) g_handler(line);
  // Once only: an observer that fails itself must not come back here.
  if (FatalHandler observer = g_observer) {
    g_observer = nullptr;
    observer(line);
  }
  if (g_before_threaded_exit) {
    g_before_threaded_exit();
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
  if (g_warnings_fatal) fatal(line);
  g_warnings.push_back(line);
  std::cout.flush();
  std::cerr << line << std::endl;
}

void set_warnings_fatal(bool on) { g_warnings_fatal = on; }
const std::vector<std::string>& warnings_so_far() { return g_warnings; }
void clear_warnings() { g_warnings.clear(); }
