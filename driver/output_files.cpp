/*
 * Writes the daily series of a run, one row a day, from the global counters of model/statistics.
 * open() comes first, then write_day() once the day's counters are complete, and close() at the
 * end; CI_HQ.dat has its own call, write_CI_HQ(). The rows carry no day number, so a row's place
 * in its file is all that tells the day. The SLA and age rows are built one after another in the
 * shared buf_.
 */
#include "driver/output_files.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "base/format.h"
#include "model/statistics.h"

void RunFiles::open(const std::string& dir) {
  IP_.open(dir + "/IP.dat");
  Iinf_Pinf_.open(dir + "/Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat");
  IinfGE_.open(dir + "/IinfGE_IinfPR_IdetGE_IdetPR.dat");
  Vac_priority_.open(dir + "/Vaccinations_priority_Ag.dat");
  Vac_general_.open(dir + "/Vaccinations_general_Ag.dat");
  I_SLA_.open(dir + "/I_SLA" + ".dat");
  P_SLA_.open(dir + "/P_SLA" + ".dat");
  // Each age group has its own pair of files, I_SLA-0.dat to I_SLA-4.dat and P_SLA-0.dat to
  // P_SLA-4.dat.
  for (int ag = 0; ag < 5; ++ag) {
    I_SLA_ag_[ag].open(fmt::cat(dir, "/I_SLA", "-", ag, ".dat"));
    P_SLA_ag_[ag].open(fmt::cat(dir, "/P_SLA", "-", ag, ".dat"));
  }
  I_infection_Ag_.open(dir + "/I_infection_Ag.dat");
  P_infection_Ag_.open(dir + "/P_infection_Ag.dat");
  I_illness_Ag_.open(dir + "/I_illness_Ag.dat");
  P_illness_Ag_.open(dir + "/P_illness_Ag.dat");
  I_detection_Ag_.open(dir + "/I_detection_Ag.dat");
  P_detection_Ag_.open(dir + "/P_detection_Ag.dat");
  I_detection_VACge_Ag_.open(dir + "/I_detection_VACge_Ag.dat");
  I_detection_VACpr_Ag_.open(dir + "/I_detection_VACpr_Ag.dat");
  I_infection_VACge_Ag_.open(dir + "/I_infection_VACge_Ag.dat");
  I_infection_VACpr_Ag_.open(dir + "/I_infection_VACpr_Ag.dat");
  CI_HQ_.open(dir + "/CI_HQ.dat");
}

// Gives each SLA's count as a share of its members: 3 out of 1200 is 0.0025. counts is indexed by
// position in slas and not by SLA ID, so both must keep the same order.
static void sla_line(std::string& buf, const SlaCounts& counts, const sla_map_type& slas) {
  buf.clear();
  for (size_t s = 0; s < slas.size(); ++s) {
    fmt::append(buf,
                static_cast<double>(counts[s]) / static_cast<double>(slas[s].getMemberCount()));
    // The space follows every value, the last one included.
    buf += ' ';
  }
}

// Same row shape as sla_line(), but with plain counts, five to a row.
static void age_line(std::string& buf, const AgeCounts& counts) {
  buf.clear();
  for (int ag = 0; ag < 5; ++ag) {
    fmt::append(buf, counts[ag]);
    buf += ' ';
  }
}

void RunFiles::write_day(const sla_map_type& slas) {
  IP_.line(fmt::cat(g_detected_incidence, ",", g_detected_prevalence));
  Iinf_Pinf_.line(fmt::cat(g_infected_incidence, ",", g_infected_prevalence, ",",
                           g_illness_incidence, ",", g_illness_prevalence, ",",
                           g_detected_incidence, ",", g_detected_prevalence, ",", num_CD_incidence,
                           ",", num_CD_prevalence));
  IinfGE_.line(fmt::cat(g_infected_incidence_VACge, ",", g_infected_incidence_VACpr, ",",
                        g_detected_incidence_VACge, ",", g_detected_incidence_VACpr));
  Vac_priority_.line(fmt::cat(num_vac_PV, ",", num_vac_children_PV, ",", num_vac_18_to_64_PV, ",",
                              num_vac_65_plus_PV));
  Vac_general_.line(fmt::cat(num_vac_GV, ",", num_vac_children_GV, ",", num_vac_18_to_64_GV, ",",
                             num_vac_65_plus_GV));
  // buf_ is refilled for each file, so a row must be written out before the next sla_line() call.
  sla_line(buf_, g_sla_incidence_map, slas);
  I_SLA_.line(buf_);
  sla_line(buf_, g_sla_prevalence_map, slas);
  P_SLA_.line(buf_);
  for (int ag = 0; ag < 5; ++ag) {
    sla_line(buf_, g_ag_sla_incidence_map[ag], slas);
    I_SLA_ag_[ag].line(buf_);
    sla_line(buf_, g_ag_sla_prevalence_map[ag], slas);
    P_SLA_ag_[ag].line(buf_);
  }
  // This pairing alone decides which count lands in which file, so both halves of a pair must
  // agree in event, in vaccine group and in incidence or prevalence.
  const std::pair<OutFile*, const AgeCounts*> age_files[] = {
      {&I_infection_Ag_, &g_ag_infection_incidence_map},
      {&P_infection_Ag_, &g_ag_infection_prevalence_map},
      {&I_illness_Ag_, &g_ag_illness_incidence_map},
      {&P_illness_Ag_, &g_ag_illness_prevalence_map},
      {&I_detection_Ag_, &g_ag_detection_incidence_map},
      {&P_detection_Ag_, &g_ag_detection_prevalence_map},
      {&I_detection_VACge_Ag_, &g_ag_detection_incidence_VACge_map},
      {&I_detection_VACpr_Ag_, &g_ag_detection_incidence_VACpr_map},
      {&I_infection_VACge_Ag_, &g_ag_infection_incidence_VACge_map},
      {&I_infection_VACpr_Ag_, &g_ag_infection_incidence_VACpr_map},
  };
  for (const auto& [file, counts] : age_files) {
    age_line(buf_, *counts);
    file->line(buf_);
  }
}

// Separated by a tab, where the other count pairs use a comma.
void RunFiles::write_CI_HQ(int ci_agents, int hq_agents) {
  CI_HQ_.line(fmt::cat(ci_agents, "\t", hq_agents));
}

// The members are listed by hand, so a file added to the class needs an entry here as well as in
// open().
void RunFiles::close() {
  for (OutFile* f :
       {&IP_, &Iinf_Pinf_, &IinfGE_, &Vac_priority_, &Vac_general_, &I_SLA_, &P_SLA_,
        &I_infection_Ag_, &P_infection_Ag_, &I_illness_Ag_, &P_illness_Ag_, &I_detection_Ag_,
        &P_detection_Ag_, &I_detection_VACge_Ag_, &I_detection_VACpr_Ag_, &I_infection_VACge_Ag_,
        &I_infection_VACpr_Ag_, &CI_HQ_}) {
    f->close();
  }
  for (int ag = 0; ag < 5; ++ag) {
    I_SLA_ag_[ag].close();
    P_SLA_ag_[ag].close();
  }
}
