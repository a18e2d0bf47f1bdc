#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace fmt {

// to_chars with a precision writes what printf's %.*g writes, several times
// faster: the daily series format a share for every SLA. What is not finite
// keeps the C library's own words.
void append(std::string& out, double v) {
  char buf[32];
  if (std::isfinite(v)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
    return;
  }
  const int n = std::snprintf(buf, sizeof buf, "%g", v);
  out.append(buf, static_cast<size_t>(n));
}

void append(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string num(double v) {
  std::string s;
  append(s, v);
  return s;
}

}  // namespace fmt
