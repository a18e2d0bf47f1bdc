#include "base/errors.h"

#include <cstdlib>
#include <iostream>

namespace {
FatalHandler g_handler = nullptr;
FatalHandler g_observer = nullptr;
bool g_warnings_fatal = false;
std::vector<std::string> g_warnings;
}  // namespace

void set_fatal_handler(FatalHandler handler) { g_handler = handler; }
void set_fatal_observer(FatalHandler observer) { g_observer = observer; }

void fatal(const std::string& line) {
  if (g_handler != nullptr) g_handler(line);
  // Once only: an observer that fails itself must not come back here.
  if (FatalHandler observer = g_observer) {
    g_observer = nullptr;
    observer(line);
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
