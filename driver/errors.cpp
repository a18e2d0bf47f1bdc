#include "driver/errors.h"

#include <cstdlib>
#include <iostream>

namespace {
FatalHandler g_handler = nullptr;
}

void set_fatal_handler(FatalHandler handler) { g_handler = handler; }

void fatal(const std::string& line) {
  if (g_handler != nullptr) g_handler(line);
  std::cout.flush();
  std::cerr << line << std::endl;
  std::exit(1);
}
