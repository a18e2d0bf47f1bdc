#pragma once
// Fatal errors: bad input, impossible requests. By default one line on standard
// error (after what standard output holds so far) and exit status 1. A harness
// that reads inputs in-process (a fuzzer) installs a handler that throws instead.

#include <string>

using FatalHandler = void (*)(const std::string& line);

void set_fatal_handler(FatalHandler handler);
[[noreturn]] void fatal(const std::string& line);
