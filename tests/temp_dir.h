/*
 * Keeps a uniquely named folder on disk for as long as its owning object lives, with helpers to
 * fill it and to split results for comparison.
 */
#pragma once
// Scratch folder per test, removed afterwards, and reading back what was written.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::string tmpl = testing::TempDir() + "epiregion_test_XXXXXX";
    // mkdtemp overwrites the X's in place, hence the mutable buffer.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With ec, a filesystem error doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would delete the folder still in use.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file under the folder (creating sub-folders) and returns its path.
  std::string write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes here, so the text is flushed before the path is returned.
    std::ofstream(p) << text;
    return p.string();
  }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  // An unopenable file reads as "".
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "", "b": the final newline adds no line.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
