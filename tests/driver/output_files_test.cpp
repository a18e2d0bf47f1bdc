/*
 * Checks that RunFiles::open creates exactly the expected daily files, all empty, and that a line
 * written to one of them reaches the disk while the file is still open. The remaining tests cover
 * OutFile alone: flushing, closing twice, and reporting a failure once. Failures are remembered
 * beyond the life of an OutFile, so the tests that cause one clear that memory before and after.
 */
#include "driver/output_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "model/statistics.h"
#include "tests/temp_dir.h"

namespace {

TEST(RunFiles, OpenCreatesEveryDailyFile) {
  TempDir tmp;
  RunFiles files;
  files.open(tmp.path());
  const std::set<std::string> want = {
      "IP.dat",
      "Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat",
      "IinfGE_IinfPR_IdetGE_IdetPR.dat",
      "Vaccinations_priority_Ag.dat",
      "Vaccinations_general_Ag.dat",
      "I_SLA.dat",
      "P_SLA.dat",
      "I_SLA-0.dat", "I_SLA-1.dat", "I_SLA-2.dat", "I_SLA-3.dat", "I_SLA-4.dat",
      "P_SLA-0.dat", "P_SLA-1.dat", "P_SLA-2.dat", "P_SLA-3.dat", "P_SLA-4.dat",
      "I_infection_Ag.dat",
      "P_infection_Ag.dat",
      "I_illness_Ag.dat",
      "P_illness_Ag.dat",
      "I_detection_Ag.dat",
      "P_detection_Ag.dat",
      "I_detection_VACge_Ag.dat",
      "I_detection_VACpr_Ag.dat",
      "I_infection_VACge_Ag.dat",
      "I_infection_VACpr_Ag.dat",
      "CI_HQ.dat",
  };
  // A name listed twice would vanish in the set, so the size is checked before the set is used.
  ASSERT_EQ(want.size(), 28u);
  std::set<std::string> got;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    got.insert(e.path().filename().string());
    // Opening alone writes nothing, not even a heading line.
    EXPECT_EQ(std::filesystem::file_size(e.path()), 0u) << e.path();
  }
  // Comparing whole sets catches an unexpected extra file as well as a missing one.
  EXPECT_EQ(got, want);

  files.write_CI_HQ(3, -4);
  EXPECT_EQ(read_file(tmp.path() + "/CI_HQ.dat"), "3\t-4\n");  // flushed at once
  files.close();
}

TEST(OutFile, WritesAndFlushesLines) {
  TempDir tmp;
  const std::string path = tmp.path() + "/f.dat";
  OutFile f(path);
  f.line("1,2");
  f.write("a ");
  f.line("");
  // Read while f is still open, so the text must have been flushed by line() and not by close().
  // write() adds no line end, so "a " and the empty line form one line.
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
  // Two writes were lost, but a single line end means a single report.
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
    f.line("x");
    // The device opens normally and fails only on writing; ok() shows this right after line()
    // because the flush has already been tried.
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
