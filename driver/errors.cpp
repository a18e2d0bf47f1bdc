/*
 * Keeps the handler, the strictness switch and the warnings in globals that fatal() and warn()
 * share.
 */
#include "driver/errors.h"

#include <cstdlib>
#include <iostream>

namespace {
FatalHandler g_handler = nullptr;
bool g_warnings_fatal = false;
std::vector<std::string> g_warnings;
}  // namespace

void set_fatal_handler(FatalHandler handler) { g_handler = handler; }

void fatal(const std::string& line) {
  // A handler that returns does not prevent the exit below.
  if (g_handler != nullptr) g_handler(line);
  std::cout.flush();
  std::cerr << line << std::endl;
  std::exit(1);
}

void warn(const std::string& line) {
  // A warning made fatal ends here and does not join the list.
  if (g_warnings_fatal) fatal(line);
  g_warnings.push_back(line);
  std::cout.flush();
  std::cerr << line << std::endl;
}

void set_warnings_fatal(bool on) { g_warnings_fatal = on; }
const std::vector<std::string>& warnings_so_far() { return g_warnings; }
void clear_warnings() { g_warnings.clear(); }
