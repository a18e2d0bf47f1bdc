#pragma once
// A file that is either whole or absent: written into a new temporary file in
// the same folder (created exclusively, so nothing planted under a fixed name is
// ever opened, followed or blocked on) and renamed over its path at the end. A
// reader sees the old file or the new one, never a part; two writers at once
// each leave a whole file. The temporary file is hidden (".<name>.tmp-<pid>-…");
// one that a killed writer left is removed at the next write of the path.

#include <sys/types.h>

#include <string>
#include <string_view>

class AtomicFile {
 public:
  // Creates the temporary file with the given permission bits, whatever the umask.
  explicit AtomicFile(std::string path, mode_t mode = 0644);
  ~AtomicFile();  // an uncommitted file is removed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return err_ == 0; }
  // Appends text; after the first failure every call does nothing.
  void write(std::string_view text);
  // Closes the temporary file and renames it over the path; on failure the
  // temporary file is removed and false returned.
  bool commit();

  const std::string& path() const { return path_; }
  // What failed ("create", "write" or "replace") and the system's error number.
  const char* failed_step() const { return step_; }
  int error() const { return err_; }

 private:
  void fail(const char* step, int err);
  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  int err_ = 0;
  const char* step_ = "";
  bool committed_ = false;
};

// Writes the whole text to path through an AtomicFile; on failure returns the
// one-line reason ("write <path>: <reason>"), otherwise an empty text.
std::string write_file_atomically(const std::string& path, std::string_view text,
                                  mode_t mode = 0644);

// The records kept in the shared temporary folder have fixed names; a test may
// move them into a folder of its own with EPIREGION_RECORD_DIR.
std::string shared_record_path(const std::string& fixed_path);
