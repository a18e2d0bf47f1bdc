#pragma once
// Number formatting for every output: integers in decimal, floating point in the
// default stream format (six significant digits, %g), so files and console agree.

#include <cstdint>
#include <string>

namespace fmt {

// Appends the %g form of v (nan, -nan and inf as the C library writes them).
void append(std::string& out, double v);
void append(std::string& out, uint64_t v);
void append(std::string& out, int64_t v);
inline void append(std::string& out, uint32_t v) { append(out, static_cast<uint64_t>(v)); }
inline void append(std::string& out, int32_t v) { append(out, static_cast<int64_t>(v)); }
inline void append(std::string& out, const std::string& s) { out += s; }
inline void append(std::string& out, const char* s) { out += s; }
inline void append(std::string& out, char c) { out += c; }

std::string num(double v);

template <typename... Ts>
std::string cat(const Ts&... parts) {
  std::string out;
  (append(out, parts), ...);
  return out;
}

}  // namespace fmt
