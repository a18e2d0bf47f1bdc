#pragma once
// Sequential reader of whitespace-separated decimal integers, for input files of
// tens of millions of values: large buffered reads, no allocation per value.
//
// Every value is read whole or refused: a token that is not an integer, that is
// negative or too wide for its field, or a record cut short at the end of the
// file ends the process with one line "FILE:LINE: ..." naming the field and the
// token. A UTF-8 byte-order mark at the start is skipped; CR before LF is blank.
// A read error is not an end of file: it ends the process with one line too.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class NumberReader {
 public:
  explicit NumberReader(const std::string& path);
  ~NumberReader();
  NumberReader(const NumberReader&) = delete;
  NumberReader& operator=(const NumberReader&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // Ends the process with "Cannot read PATH: reason" unless the file could be
  // opened and is no directory.
  void require() const;

  // Skips white space; false at the end of the file (a missing file is empty).
  bool more();
  // The next value of a record, within [min, max]. `field` names it in messages;
  // a missing value at the end of the file is a record cut short.
  uint64_t read_unsigned(const char* field, uint64_t max = UINT64_MAX);
  int64_t read_signed(const char* field, int64_t min, int64_t max);

  // Line-oriented use: true if a value follows on the current line (skipping
  // blanks but not line ends).
  bool next_on_line();
  // Skips to just after the next line end; false at the end of the file.
  bool skip_line();

  // Line of the last value read (from 1).
  uint64_t line() const { return token_line_; }
  const std::string& path() const { return path_; }
  // "FILE:LINE: " of the last value read, for messages of the callers.
  std::string where() const;

 private:
  bool fill();
  int peek();
  void skip_blanks(bool stop_at_newline);
  // Reads the next token; a refusal names `field`. Returns its magnitude and sign.
  uint64_t read_token(const char* field, bool& negative, bool& overflow);
  [[noreturn]] void refuse(const char* field, const std::string& what) const;

  std::string path_;
  std::FILE* file_ = nullptr;
  int open_errno_ = 0;
  bool is_directory_ = false;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool started_ = false;
  uint64_t line_ = 1;        // line of the next character
  uint64_t token_line_ = 0;  // line of the last token
  static constexpr size_t kMaxWord = 200;
  char word_[kMaxWord];  // the last word read, up to its first kMaxWord bytes
  size_t word_length_ = 0;
};
