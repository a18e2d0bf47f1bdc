#pragma once
// Output files: every line is flushed as it is written, so a run stopped part-way
// leaves complete lines. A file that cannot be created or written is reported
// once on standard error with its path and the system's reason; the program
// finishes what it can write and ends with status 1.

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/out_file.h"
#include "model/statistical_areas.h"

// The daily series files of one run.
class RunFiles {
 public:
  void open(const std::string& run_dir);
  void write_day(const sla_map_type& slas);
  void write_CI_HQ(int ci_agents, int hq_agents);
  void close();

 private:
  OutFile IP_, Iinf_Pinf_, IinfGE_, Vac_priority_, Vac_general_, I_SLA_, P_SLA_;
  std::array<OutFile, 5> I_SLA_ag_, P_SLA_ag_;
  OutFile I_infection_Ag_, P_infection_Ag_, I_illness_Ag_, P_illness_Ag_, I_detection_Ag_,
      P_detection_Ag_, I_detection_VACge_Ag_, I_detection_VACpr_Ag_, I_infection_VACge_Ag_,
      I_infection_VACpr_Ag_, CI_HQ_;
  std::string buf_;
};
