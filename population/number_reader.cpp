#include "population/number_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "driver/errors.h"
#include "driver/format.h"
#include "driver/interrupts.h"

NumberReader::NumberReader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  // Large reads for the big files; small files get a buffer of their size.
  size_t size = size_t{1} << 20;
  struct stat st {};
  if (file_ != nullptr && ::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<uint64_t>(st.st_size) < size) {
    size = std::max<size_t>(static_cast<size_t>(st.st_size) + 1, 4096);
  }
  buf_.resize(size);
}

NumberReader::~NumberReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool NumberReader::fill() {
  if (eof_ || file_ == nullptr) return false;
  // Every megabyte (tens of thousands of records) is a safe point for a signal.
  interrupts::safe_point();
  len_ = std::fread(buf_.data(), 1, buf_.size(), file_);
  pos_ = 0;
  if (len_ == 0 && std::ferror(file_)) {
    // What was read so far would pass for the whole file.
    fatal(fmt::cat("Could not read ", path_, ": ", std::strerror(errno)));
  }
  if (len_ == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

int NumberReader::peek() {
  if (pos_ >= len_ && !fill()) return EOF;
  return static_cast<unsigned char>(buf_[pos_]);
}

static bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void NumberReader::skip_blanks(bool stop_at_newline) {
  for (;;) {
    int c = peek();
    if (c == EOF) return;
    if (is_blank(c) || (!stop_at_newline && c == '\n')) {
      ++pos_;
      continue;
    }
    return;
  }
}

bool NumberReader::read_digits(uint64_t& value, bool& overflow) {
  value = 0;
  overflow = false;
  bool any = false;
  for (;;) {
    int c = peek();
    if (c < '0' || c > '9') break;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
    value = value * 10 + d;
    any = true;
    ++pos_;
  }
  return any;
}

bool NumberReader::read(uint64_t& value) {
  if (failed_ || file_ == nullptr) return false;
  skip_blanks(false);
  int c = peek();
  if (c == '+') {
    ++pos_;
  }
  bool overflow = false;
  if (!read_digits(value, overflow) || overflow) {
    failed_ = true;
    return false;
  }
  return true;
}

bool NumberReader::read(uint32_t& value) {
  uint64_t v = 0;
  if (!read(v)) return false;
  if (v > std::numeric_limits<uint32_t>::max()) {
    failed_ = true;
    return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool NumberReader::read(int64_t& value) {
  if (failed_ || file_ == nullptr) return false;
  skip_blanks(false);
  bool negative = false;
  int c = peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++pos_;
  }
  uint64_t mag = 0;
  bool overflow = false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (!read_digits(mag, overflow) || overflow || mag > limit) {
    failed_ = true;
    return false;
  }
  value = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

bool NumberReader::next_on_line() {
  if (failed_ || file_ == nullptr) return false;
  skip_blanks(true);
  int c = peek();
  return c != EOF && c != '\n';
}

bool NumberReader::skip_line() {
  if (file_ == nullptr) return false;
  failed_ = false;
  for (;;) {
    int c = peek();
    if (c == EOF) return false;
    ++pos_;
    if (c == '\n') return true;
  }
}

bool NumberReader::at_end() { return peek() == EOF; }
