#pragma once
// Sequential reader of whitespace-separated decimal integers, for input files of
// tens of millions of values: large buffered reads, no allocation per value.
// A value is a run of digits with an optional sign (signed reads only); anything
// else, or a value out of range, ends the reading as the end of the file does.
// A read error is not an end of file: it ends the process with one line.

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
  // False at the end of the file or at text that is not such a number; the reader
  // then stays failed.
  bool read(uint64_t& value);
  bool read(int64_t& value);
  // Reads an unsigned value that must fit in 32 bits.
  bool read(uint32_t& value);
  // Line-oriented use: true if the next value lies on the current line (skipping
  // blanks but not line ends).
  bool next_on_line();
  // Skips to just after the next line end; false at the end of the file.
  bool skip_line();
  bool at_end();

 private:
  bool fill();
  int peek();
  void skip_blanks(bool stop_at_newline);
  bool read_digits(uint64_t& value, bool& overflow);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool failed_ = false;
  bool eof_ = false;
};
