#include "population/number_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/errors.h"
#include "base/format.h"
#include "base/input_file.h"
#include "base/interrupts.h"

NumberReader::NumberReader(const std::string& path) : path_(path) {
  fd_ = open_to_read(path);
  open_errno_ = errno;
  // Large reads for the big files; small files get a buffer of their size.
  size_t size = size_t{1} << 20;
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    is_directory_ = S_ISDIR(st.st_mode);
    is_regular_ = S_ISREG(st.st_mode);
    if (S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) < size) {
      size = std::max<size_t>(static_cast<size_t>(st.st_size) + 1, 4096);
    }
  }
  if (is_directory_) {
    ::close(fd_);
    fd_ = -1;
    open_errno_ = EISDIR;
  }
  buf_.assign((fd_ >= 0 ? size : 0) + kPast, '\0');
}

NumberReader::~NumberReader() {
  if (fd_ >= 0) ::close(fd_);
}

void NumberReader::require() const {
  if (fd_ < 0) fatal(fmt::cat("Cannot read ", path_, ": ", std::strerror(open_errno_)));
}

void NumberReader::set_background(bool on) { background_ = on; }

NumberReader::Position NumberReader::position() const { return {base_ + pos_, line_, token_line_}; }

bool NumberReader::resume(const Position& at) {
  if (fd_ < 0 || ::lseek(fd_, static_cast<off_t>(at.offset), SEEK_SET) < 0) return false;
  base_ = at.offset;
  pos_ = len_ = 0;
  buf_[0] = '\0';
  eof_ = failed_ = false;
  // Past the start, the mark has been skipped already.
  started_ = at.offset > 0;
  line_ = at.line;
  token_line_ = at.token_line;
  return true;
}

std::string NumberReader::where() const { return fmt::cat(path_, ":", token_line_, ": "); }

bool NumberReader::fill() {
  if (eof_ || fd_ < 0) return false;
  // Every megabyte (tens of thousands of records) is a safe point for a signal.
  if (!background_) interrupts::safe_point();
  // What is left moves to the front, so that a word lies whole in the buffer.
  const size_t kept = len_ - pos_;
  if (pos_ > 0) std::memmove(buf_.data(), buf_.data() + pos_, kept);
  base_ += pos_;
  pos_ = 0;
  const size_t room = buf_.size() - kPast - kept;
  size_t got = 0;
  int error = 0;
  while (got < room) {
    const ssize_t n = ::read(fd_, buf_.data() + kept + got, room - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  len_ = kept + got;
  buf_[len_] = '\0';
  if (error != 0) {
    // What was read so far would pass for the whole file. A reader on another
    // thread stops here and leaves the message to the careful reader.
    if (!background_) fatal(fmt::cat("Cannot read ", path_, ": ", std::strerror(error)));
    failed_ = eof_ = true;
    return got > 0;
  }
  if (got < room) eof_ = true;
  if (got == 0) return false;
  if (!started_) {
    started_ = true;
    if (len_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }
  return true;
}

bool NumberReader::read_quick_record(uint64_t* magnitude, bool* negative, int count) {
  // Room for the record's words with their blanks; a record that needs more
  // is read the careful way.
  constexpr size_t kRoom = 8 * (kMaxWord + 1);
  if (len_ - pos_ < kRoom && !eof_) fill();
  const char* const data = buf_.data();
  const char* const end = data + len_;
  const char* p = data + pos_;
  uint64_t line = line_;
  uint64_t token_line = token_line_, first_line = 0;
  const char* start = p;
  for (int k = 0; k < count; ++k) {
    for (;; ++p) {
      if (*p == '\n') {
        ++line;
      } else if (!is_space(*p)) {
        break;
      }
    }
    if (p == end) return false;
    token_line = line;
    if (k == 0) first_line = line;
    start = p;
    negative[k] = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* const digits = p;
    uint64_t v = 0;
    if (!digits_at(p, v)) return false;
    if (p - digits > 19 || !(is_space(*p) || p == end)) return false;
    magnitude[k] = v;
  }
  pos_ = static_cast<size_t>(p - data);
  line_ = line;
  token_line_ = token_line;
  record_line_ = first_line;
  word_start_ = start;
  word_length_ = static_cast<size_t>(p - start);
  return true;
}

int NumberReader::peek() {
  if (pos_ >= len_ && !fill()) return EOF;
  return static_cast<unsigned char>(buf_[pos_]);
}

static bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void NumberReader::skip_blanks(bool stop_at_newline) {
  for (;;) {
    const int c = peek();
    if (c == EOF) return;
    if (c == '\n') {
      if (stop_at_newline) return;
      ++line_;
    } else if (!is_blank(c)) {
      return;
    }
    ++pos_;
  }
}

bool NumberReader::more_careful() {
  skip_blanks(false);
  return peek() != EOF;
}

namespace {

// A word as shown in a message: printable, and not endless.
std::string shown(std::string_view word) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : word) {
    if (out.size() >= 40) break;
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

// A decimal number with a fraction or an exponent, as a user might write a count.
bool is_decimal(const std::string& t) {
  if (t.empty()) return false;
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  const bool hex_or_word = t.find_first_of("xXnNiI") != std::string::npos;
  return !hex_or_word && end == t.c_str() + t.size() && t.find_first_of(".eE") != std::string::npos;
}

}  // namespace

void NumberReader::refuse(const char* field, const std::string& what) const {
  fatal(fmt::cat(where(), field, " '", shown({word_start_, word_length_}), "' ", what));
}

void NumberReader::refuse_unsigned(const char* field, uint64_t max, bool negative,
                                   uint64_t v) const {
  if (negative && v != 0) refuse(field, "is negative");
  refuse(field, fmt::cat("is too large (at most ", max, ")"));
}

void NumberReader::refuse_signed(const char* field, int64_t min, int64_t max) const {
  refuse(field, fmt::cat("is out of range (", min, " to ", max, ")"));
}

uint64_t NumberReader::read_token(const char* field, bool& negative, bool& overflow) {
  skip_blanks(false);
  if (peek() == EOF) {
    // Named at the line of the record's last value.
    if (token_line_ == 0) token_line_ = line_;
    fatal(fmt::cat(where(), "record cut short at the end of the file: no ", field));
  }
  token_line_ = line_;
  // The next quick word finds a full buffer.
  if (len_ - pos_ <= kMaxWord && !eof_) fill();
  word_start_ = word_;
  word_length_ = 0;
  negative = false;
  overflow = false;
  bool digits = false, other = false;
  uint64_t value = 0;
  for (;;) {
    const int c = peek();
    if (c >= '0' && c <= '9') {
      if (!other) {
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
        value = value * 10 + d;
        digits = true;
      }
    } else if (c == EOF || c == '\n' || is_blank(c)) {
      break;
    } else if ((c == '+' || c == '-') && word_length_ == 0) {
      negative = c == '-';
    } else {
      other = true;
    }
    word_[word_length_++] = static_cast<char>(c);
    ++pos_;
    // No value of any field is this long: a sparse or binary file is refused at
    // once rather than scanned to its end as one word.
    if (word_length_ == kMaxWord) {
      overflow = true;
      break;
    }
  }
  if (other || !digits) {
    refuse(field, is_decimal(std::string(word_, word_length_)) ? "is not a whole number"
                                                               : "is not a number");
  }
  return value;
}

uint64_t NumberReader::read_unsigned_careful(const char* field, uint64_t max) {
  bool negative = false, overflow = false;
  const uint64_t v = read_token(field, negative, overflow);
  if (negative && v != 0) refuse(field, "is negative");
  if (overflow || v > max) refuse(field, fmt::cat("is too large (at most ", max, ")"));
  return v;
}

int64_t NumberReader::read_signed_careful(const char* field, int64_t min, int64_t max) {
  bool negative = false, overflow = false;
  const uint64_t mag = read_token(field, negative, overflow);
  const uint64_t limit = negative ? 0 - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
  if (overflow || mag > limit) refuse_signed(field, min, max);
  return negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

bool NumberReader::next_on_line() {
  skip_blanks(true);
  const int c = peek();
  return c != EOF && c != '\n';
}

bool NumberReader::skip_line() {
  for (;;) {
    const int c = peek();
    if (c == EOF) return false;
    ++pos_;
    if (c == '\n') {
      ++line_;
      return true;
    }
  }
}
