#pragma once
// Sequential reader of whitespace-separated decimal integers, for input files of
// tens of millions of values: large buffered reads, the usual word parsed in
// place in the buffer, no allocation per value.
//
// Every value is read whole or refused: a token that is not an integer, that is
// negative or too wide for its field, or a record cut short at the end of the
// file ends the process with one line "FILE:LINE: ..." naming the field and the
// token. A UTF-8 byte-order mark at the start is skipped; CR before LF is blank.
// A read error is not an end of file: it ends the process with one line too.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

class NumberReader {
 public:
  explicit NumberReader(const std::string& path);
  ~NumberReader();
  NumberReader(const NumberReader&) = delete;
  NumberReader& operator=(const NumberReader&) = delete;

  bool is_open() const { return fd_ >= 0; }
  bool is_regular() const { return is_regular_; }
  // Ends the process with "Cannot read PATH: reason" unless the file could be
  // opened and is no directory.
  void require() const;

  // Skips white space; false at the end of the file (a missing file is empty).
  bool more() { return skip_in_buffer() || more_careful(); }
  // The next value of a record, within [min, max]. `field` names it in messages;
  // a missing value at the end of the file is a record cut short.
  [[gnu::always_inline]] uint64_t read_unsigned(const char* field, uint64_t max = UINT64_MAX) {
    uint64_t v = 0;
    bool negative = false;
    if (!quick_word(v, negative)) return read_unsigned_careful(field, max);
    if ((negative && v != 0) || v > max) refuse_unsigned(field, max, negative, v);
    return v;
  }
  [[gnu::always_inline]] int64_t read_signed(const char* field, int64_t min, int64_t max) {
    uint64_t mag = 0;
    bool negative = false;
    if (!quick_word(mag, negative)) return read_signed_careful(field, min, max);
    const uint64_t limit = negative ? 0 - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
    if (mag > limit) refuse_signed(field, min, max);
    return negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  }

  // Line-oriented use: true if a value follows on the current line (skipping
  // blanks but not line ends).
  bool next_on_line();
  // Skips to just after the next line end; false at the end of the file.
  bool skip_line();

  // Where the reader is: another reader of the same file resumes there, as if
  // it had read what came before.
  struct Position {
    uint64_t offset = 0;
    uint64_t line = 1;
    uint64_t token_line = 0;
  };
  Position position() const;
  // False if the file cannot be read from there (not a regular file).
  bool resume(const Position& at);

  // For a reader on another thread, which must not end the process: no safe
  // points, and a read error only stops it (read_failed).
  void set_background(bool on);
  bool read_failed() const { return failed_; }
  // The next `count` values (at most 8) if they are all usual words (see
  // quick_word) and the file holds them; false, having read nothing, otherwise.
  bool read_quick_record(uint64_t* magnitude, bool* negative, int count);
  // Line of the first value of the record read_quick_record read last.
  uint64_t record_line() const { return record_line_; }

  // Line of the last value read (from 1).
  uint64_t line() const { return token_line_; }
  const std::string& path() const { return path_; }
  // "FILE:LINE: " of the last value read, for messages of the callers.
  std::string where() const;

 private:
  static bool is_space(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;  // \t \n \v \f \r
  }
  // Skips blanks and line ends in what the buffer holds (a NUL follows it);
  // true if a word starts there.
  [[gnu::always_inline]] bool skip_in_buffer() {
    const char* const data = buf_.data();
    size_t p = pos_;
    uint64_t line = line_;
    for (;; ++p) {
      const char c = data[p];
      if (c == '\n') {
        ++line;
      } else if (!is_space(c)) {
        break;
      }
    }
    pos_ = p;
    line_ = line;
    return p < len_;
  }
  // The number that eight digit values make, the first in the lowest byte.
  static uint64_t eight_digits(uint64_t d) {
    d = d * 10 + (d >> 8);
    return ((d & 0x000000FF000000FFu) * (100 + (uint64_t{1000000} << 32)) +
            ((d >> 16) & 0x000000FF000000FFu) * (1 + (uint64_t{10000} << 32))) >>
           32;
  }
  // The digits from p on, read eight bytes at once (the buffer has room for them
  // past its NUL), with p left after them; false when p holds no digit.
  [[gnu::always_inline]] static bool digits_at(const char*& p, uint64_t& value) {
    uint64_t chunk = 0;
    std::memcpy(&chunk, p, 8);
    const uint64_t d = chunk ^ 0x3030303030303030u;
    // A flag on every byte from the first non-digit on.
    const uint64_t flags = ((d + 0x7676767676767676u) | d) & 0x8080808080808080u;
    const size_t lead = flags != 0 ? static_cast<size_t>(__builtin_ctzll(flags)) / 8 : 8;
    if (lead == 0) return false;
    uint64_t v = eight_digits(d << (8 * (8 - lead)));
    p += lead;
    while (static_cast<unsigned char>(*p - '0') < 10) {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    }
    value = v;
    return true;
  }
  // The usual word: an optional sign and 1 to 19 digits (which cannot overflow),
  // whole in the buffer. False, having read nothing but blanks, for anything
  // else: the careful way reads it and names it in its refusals.
  [[gnu::always_inline]] bool quick_word(uint64_t& value, bool& negative) {
    if (!skip_in_buffer() || (len_ - pos_ <= kMaxWord && !eof_)) return false;
    const char* const start = buf_.data() + pos_;
    const char* p = start;
    negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* const digits = p;
    uint64_t v = 0;
    if (!digits_at(p, v)) return false;
    const size_t n = static_cast<size_t>(p - digits);
    const bool ends = is_space(*p) || p == buf_.data() + len_;
    if (n == 0 || n > 19 || !ends) return false;
    token_line_ = line_;
    word_start_ = start;
    word_length_ = static_cast<size_t>(p - start);
    pos_ += word_length_;
    value = v;
    return true;
  }
  bool more_careful();
  uint64_t read_unsigned_careful(const char* field, uint64_t max);
  int64_t read_signed_careful(const char* field, int64_t min, int64_t max);
  [[noreturn]] void refuse_unsigned(const char* field, uint64_t max, bool negative, uint64_t v) const;
  [[noreturn]] void refuse_signed(const char* field, int64_t min, int64_t max) const;

  bool fill();
  int peek();
  void skip_blanks(bool stop_at_newline);
  // Reads the next token; a refusal names `field`. Returns its magnitude and sign.
  uint64_t read_token(const char* field, bool& negative, bool& overflow);
  [[noreturn]] void refuse(const char* field, const std::string& what) const;

  std::string path_;
  int fd_ = -1;
  int open_errno_ = 0;
  bool is_directory_ = false;
  bool is_regular_ = false;
  bool background_ = false;
  bool failed_ = false;
  uint64_t base_ = 0;      // file offset of buf_[0]
  std::vector<char> buf_;  // what was read, a NUL, and room for a word read 8 bytes at a time
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool started_ = false;
  uint64_t line_ = 1;        // line of the next character
  uint64_t token_line_ = 0;  // line of the last token
  uint64_t record_line_ = 0;
  static constexpr size_t kMaxWord = 200;
  static constexpr size_t kPast = 9;  // the NUL and 8 bytes
  char word_[kMaxWord];  // an unusual last word, up to its first kMaxWord bytes
  // The last word read: in the buffer, or in word_.
  const char* word_start_ = word_;
  size_t word_length_ = 0;
};
