/*
 * Checks that OutFile flushes each line at once, and that a file which cannot be created or
 * written is reported once on stderr and remembered by output_failed(). That memory outlives the
 * OutFile, so the failure tests call forget_output_failures() before and after their work.
 */
#include "base/out_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/temp_dir.h"

namespace {

TEST(OutFile, WritesAndFlushesLines) {
  TempDir tmp;
  const std::string path = tmp.path() + "/f.dat";
  OutFile f(path);
  f.line("1,2");
  f.write("a ");
  f.line("");
  EXPECT_EQ(read_file(path), "1,2\na \n");
  EXPECT_TRUE(f.ok());
  f.close();
  f.close();  // harmless twice
}

TEST(OutFile, UncreatableFileReportedOnceAndWritesLost) {
  TempDir tmp;
  const std::string path = tmp.path() + "/missing/f.dat";
  forget_output_failures();
  testing::internal::CaptureStderr();
  {
    OutFile f(path);
    f.line("x");
    f.write("y");
    EXPECT_FALSE(f.ok());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(output_failed());
  forget_output_failures();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OutFile, FullDeviceReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  forget_output_failures();
  testing::internal::CaptureStderr();
  {
    OutFile f("/dev/full");
    EXPECT_TRUE(f.ok());
    // Opening /dev/full succeeds; the write fails, and because line() flushes, ok() turns false at
    // once.
    f.line("x");
    EXPECT_FALSE(f.ok());
    f.line("y");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(output_failed());
  forget_output_failures();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
}

}  // namespace
