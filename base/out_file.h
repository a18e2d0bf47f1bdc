#pragma once
// An output file whose every line is flushed as it is written, so a run stopped
// part-way leaves complete lines. A file that cannot be created or written is
// reported once on standard error with its path and the system's reason; the
// program finishes what it can write and ends with status 1.

#include <cstdio>
#include <string>

// Reports an output file that could not be created or written ("create" or
// "write") on standard error and marks the exit status.
void report_output_failure(const char* what, const std::string& path, int err);
// The first such report of the execution, or "".
const std::string& first_output_failure();

class OutFile {
 public:
  OutFile() = default;
  explicit OutFile(const std::string& path) { open(path); }
  ~OutFile() { close(); }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void open(const std::string& path);
  // Writes text followed by a line end, and flushes.
  void line(const std::string& text);
  // Writes text as is, and flushes.
  void write(const std::string& text);
  void close();
  bool ok() const { return !failed_; }
  const std::string& path() const { return path_; }

 private:
  void report(const char* what, int err);
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

// Standard output through a buffer of the program's own in place of the C
// library's, so that a write that fails keeps the system's reason: std::cout
// writes through it from then on (line by line on a terminal, as before).
void take_over_standard_output();
// The system's error number of the first write to standard output that failed
// since it was taken over, or 0.
int standard_output_error();

// Set when an output file could not be written; the program then ends with status 1.
bool output_failed();
// Clears the mark and the first report, for a test that provokes failures.
void forget_output_failures();
