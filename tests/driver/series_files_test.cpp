/*
 * Opens the series files in a temporary directory, writes two days and one event, and compares
 * what is on disk with exact text. The expected name list serves twice: as a vector it fixes the
 * opening order, and as a set it shows that the directory holds nothing else. Contents are read
 * back while the files are still open, so the checks on them also depend on the writes having been
 * flushed.
 */
#include "driver/series_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/temp_dir.h"

namespace {

sla_map_type two_slas() {
  // The ids have a gap, so they cannot double as positions 0 and 1. The caller sizes Statistics
  // from this map, so the two must be kept the same length.
  sla_map_type m;
  for (uint64_t id : {7u, 9u}) m.insert(StatisticalLocalArea(id));
  return m;
}

TEST(SeriesFiles, OpenCreatesEveryFileAndADayWritesEachOnce) {
  TempDir tmp;
  SeriesFiles files;
  files.open(tmp.path());
  // In the order they have always been opened: the counters' own files among the others.
  const std::vector<std::string> want = {
      "IP.dat",
      "Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat",
      "IinfGE_IinfPR_IdetGE_IdetPR.dat",
      "Vaccinations_priority_Ag.dat",
      "Vaccinations_general_Ag.dat",
      "I_SLA.dat",
      "P_SLA.dat",
      "I_SLA-0.dat",
      "P_SLA-0.dat",
      "I_SLA-1.dat",
      "P_SLA-1.dat",
      "I_SLA-2.dat",
      "P_SLA-2.dat",
      "I_SLA-3.dat",
      "P_SLA-3.dat",
      "I_SLA-4.dat",
      "P_SLA-4.dat",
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
      "infections_by_setting.csv",
      "infections_by_sla.csv",
      "events.csv",
  };
  EXPECT_EQ(files.names(), want);
  std::set<std::string> got;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    const std::string name = e.path().filename().string();
    got.insert(name);
    // The .csv files are left out because they may start with a header line, as events.csv does
    // below.
    if (name.find(".csv") == std::string::npos) {
      EXPECT_EQ(std::filesystem::file_size(e.path()), 0u) << name;
    }
  }
  EXPECT_EQ(got, std::set<std::string>(want.begin(), want.end()));

  const sla_map_type slas = two_slas();
  Statistics stats(slas.size());
  stats.run.CI_agents = 3;
  stats.run.HQ_agents = -4;
  stats.day.detected_incidence = 5;
  stats.run.cumulative_infected_in_group[MixingGroups::GroupHousehold] = 2;
  files.write_day(1, 1, stats, slas, false);
  EXPECT_EQ(read_file(tmp.path() + "/CI_HQ.dat"), "") << "written only under isolation";
  // Exact equality after this call also shows that nothing from the first day was held back in a
  // buffer. IP.dat repeats 5 because stats.day is not changed between the two calls.
  files.write_day(2, 0, stats, slas, true);
  EXPECT_EQ(read_file(tmp.path() + "/CI_HQ.dat"), "3\t-4\n");  // flushed at once
  EXPECT_EQ(read_file(tmp.path() + "/IP.dat"), "5,0\n5,0\n");
  // Each day's infections by setting are the change in the run's totals.
  const std::string by_setting = read_file(tmp.path() + "/infections_by_setting.csv");
  // The leading newline anchors the first row at a line start. On day 1 the household total goes
  // from 0 to 2, and 2 and 1 make the closing 3; on day 2 the total is still 2, so the change is
  // 0.
  EXPECT_NE(by_setting.find("\n1,2,0,0,0,0,0,0,0,1,0,0,3\n2,0,0,0,0,0,0,0,0,0,0,0,0\n"),
            std::string::npos)
      << by_setting;
  files.event(2, "school_closure_end");
  EXPECT_EQ(read_file(tmp.path() + "/events.csv"),
            "day,event,amount,total\n2,school_closure_end,,\n");
  files.close();
}

}  // namespace
