#include "model/statistics.h"

#include <iostream>

#include "base/format.h"
#include "base/out_file.h"

uint64_t g_infected_incidence = 0, g_infected_incidence_VACge = 0, g_infected_incidence_VACpr = 0;
uint64_t g_illness_incidence = 0;
uint64_t g_detected_incidence = 0, g_detected_incidence_VACge = 0, g_detected_incidence_VACpr = 0;
uint64_t g_infected_prevalence = 0, g_illness_prevalence = 0, g_detected_prevalence = 0;
uint64_t g_number_removed = 0;
int32_t num_CD_incidence = 0, num_CD_prevalence = 0;

AgeCounts g_ag_infection_incidence_map{}, g_ag_infection_incidence_VACge_map{},
    g_ag_infection_incidence_VACpr_map{};
AgeCounts g_ag_illness_incidence_map{};
AgeCounts g_ag_detection_incidence_map{}, g_ag_detection_incidence_VACge_map{},
    g_ag_detection_incidence_VACpr_map{};
AgeCounts g_ag_infection_prevalence_map{}, g_ag_illness_prevalence_map{},
    g_ag_detection_prevalence_map{};

SlaCounts g_sla_incidence_map, g_sla_prevalence_map, g_sla_number_removed_map;
std::array<SlaCounts, 5> g_ag_sla_incidence_map, g_ag_sla_prevalence_map, g_ag_sla_number_removed_map;
SlaCounts g_sla_infection_incidence_map, g_sla_infected_prevalence_map;

uint64_t g_detected_cumulative = 0, g_infected_cumulative = 0, g_illness_cumulative = 0;
std::array<uint64_t, 8> g_cumulative_infected_in_group{};
SlaCounts g_sla_attack_rate_map;

AgeCounts ag_pops_map{};

int AV_doses = 0;
int g_CI_agents = 0, g_HQ_agents = 0;
uint64_t num_vac = 0, num_vac_65_plus = 0, num_vac_18_to_64 = 0, num_vac_children = 0;
uint64_t num_vac_PV = 0, num_vac_65_plus_PV = 0, num_vac_18_to_64_PV = 0, num_vac_children_PV = 0;
uint64_t num_vac_GV = 0, num_vac_65_plus_GV = 0, num_vac_18_to_64_GV = 0, num_vac_children_GV = 0;


void init_statistics(const agent_map_type& agents, const sla_map_type& slas, const std::string& base_dir) {
  const size_t n = slas.size();
  for (SlaCounts* m :
       {&g_sla_prevalence_map, &g_sla_number_removed_map, &g_sla_incidence_map,
        &g_sla_attack_rate_map, &g_sla_infection_incidence_map, &g_sla_infected_prevalence_map}) {
    m->assign(n, 0);
  }
  for (int ag = 0; ag < 5; ++ag) {
    g_ag_sla_prevalence_map[ag].assign(n, 0);
    g_ag_sla_number_removed_map[ag].assign(n, 0);
    g_ag_sla_incidence_map[ag].assign(n, 0);
  }
  ag_pops_map.fill(0);
  for (const Agent& a : agents) ++ag_pops_map[a.getAgeGroup()];

  {
    OutFile f(base_dir + "/SLA_pop.dat");
    for (const auto& s : slas) {
      f.line(fmt::cat(s.getID(), " ", static_cast<double>(s.getMemberCount())));
    }
  }
  {
    OutFile f(base_dir + "/AgeGroup_pop.dat");
    std::string line;
    for (int ag = 0; ag < 5; ++ag) {
      fmt::append(line, ag_pops_map[ag]);
      line += ' ';
    }
    f.line(line);
  }
}

void reZero(Groups& groups) {
  reZeroGroups(groups);
  for (SlaCounts* m : {&g_sla_prevalence_map, &g_sla_incidence_map, &g_sla_number_removed_map,
                       &g_sla_infection_incidence_map, &g_sla_infected_prevalence_map}) {
    std::fill(m->begin(), m->end(), 0);
  }
  for (int ag = 0; ag < 5; ++ag) {
    for (SlaCounts* m :
         {&g_ag_sla_prevalence_map[ag], &g_ag_sla_incidence_map[ag], &g_ag_sla_number_removed_map[ag]}) {
      std::fill(m->begin(), m->end(), 0);
    }
  }
  g_detected_incidence = g_detected_prevalence = g_infected_incidence = g_infected_prevalence = 0;
  g_illness_incidence = g_illness_prevalence = 0;
  g_detected_incidence_VACge = g_detected_incidence_VACpr = 0;
  g_infected_incidence_VACge = g_infected_incidence_VACpr = 0;
  for (AgeCounts* m : {&g_ag_infection_incidence_map, &g_ag_illness_incidence_map,
                       &g_ag_detection_incidence_map, &g_ag_infection_prevalence_map,
                       &g_ag_illness_prevalence_map, &g_ag_detection_prevalence_map,
                       &g_ag_detection_incidence_VACpr_map, &g_ag_detection_incidence_VACge_map,
                       &g_ag_infection_incidence_VACpr_map, &g_ag_infection_incidence_VACge_map}) {
    m->fill(0);
  }
  g_number_removed = 0;
  num_CD_incidence = num_CD_prevalence = 0;
  AV_doses = 0;
}

void reset_run_statistics(cd_map_type& census_districts) {
  for (auto& cd : census_districts) cd.rezero_n_infecteds_tot();
  g_cumulative_infected_in_group.fill(0);
  std::fill(g_sla_attack_rate_map.begin(), g_sla_attack_rate_map.end(), 0);
  g_detected_cumulative = g_illness_cumulative = g_infected_cumulative = 0;
}

uint64_t getNumAgentsInfected(const agent_map_type& agents) {
  uint64_t n = 0;
  for (const Agent& a : agents) n += a.isInfected();
  return n;
}
uint64_t getNumAgentsIll(const agent_map_type& agents) {
  uint64_t n = 0;
  for (const Agent& a : agents) n += a.isIll();
  return n;
}
uint64_t getNumAgentsRemoved(const agent_map_type& agents) {
  uint64_t n = 0;
  for (const Agent& a : agents) n += a.isRemoved();
  return n;
}
uint64_t getNumAgentsRecovered(const agent_map_type& agents) {
  uint64_t n = 0;
  for (const Agent& a : agents) n += a.isInfectedPrior() && !a.isInfected();
  return n;
}

int32_t count_CD_incidence(cd_map_type& census_districts) {
  int32_t n = 0;
  for (auto& cd : census_districts) {
    if (cd.is_CD_newly_infected()) {
      ++n;
      cd.is_not_newly_infected();
    }
  }
  return n;
}

int32_t count_CD_prevalence(const cd_map_type& census_districts) {
  int32_t n = 0;
  for (const auto& cd : census_districts) n += cd.get_n_infecteds_tot() != 0;
  return n;
}

DayAnalysis print_day_analysis(uint64_t n_agents, uint64_t n_airport_infections) {
  using AgeGroups::Age0to4, AgeGroups::Age5to18, AgeGroups::Age19to29, AgeGroups::Age30to64,
      AgeGroups::Age65Plus;
  std::string out;
  out += " computing child symptomatic rate \n";
  const double child_fraction =
      static_cast<double>(g_ag_illness_prevalence_map[Age0to4] + g_ag_illness_prevalence_map[Age5to18]) /
      static_cast<double>(g_ag_infection_prevalence_map[Age0to4] + g_ag_infection_prevalence_map[Age5to18]);
  out += " computing adult symptomatic rate \n";
  const double adult_fraction =
      static_cast<double>(g_ag_illness_prevalence_map[Age19to29] + g_ag_illness_prevalence_map[Age30to64] +
                          g_ag_illness_prevalence_map[Age65Plus]) /
      static_cast<double>(g_ag_infection_prevalence_map[Age19to29] +
                          g_ag_infection_prevalence_map[Age30to64] +
                          g_ag_infection_prevalence_map[Age65Plus]);
  const double divisor = static_cast<double>(g_infected_cumulative - n_airport_infections);
  double shares[8];
  double percentage_sum = 0.0;
  uint64_t group_total = 0;
  for (int i = 0; i < 8; ++i) {
    shares[i] = static_cast<double>(g_cumulative_infected_in_group[i]) / divisor;
    percentage_sum += shares[i];
    group_total += g_cumulative_infected_in_group[i];
  }
  const double N = static_cast<double>(n_agents);
  auto prop = [&](uint64_t c) { return static_cast<double>(c) / N; };
  out += "... day analysis ...\n";
  out += fmt::cat("\tDetection Incidence (Prop.): ", g_detected_incidence, " (", prop(g_detected_incidence),
                  ")\n\t");
  out += fmt::cat("Infection Incidence (Prop.): ", g_infected_incidence, " (", prop(g_infected_incidence),
                  ")\n\t");
  out += fmt::cat("Illness Incidence (Prop.): ", g_illness_incidence, " (", prop(g_illness_incidence),
                  ")\n\t");
  out += "\n\t";
  out += fmt::cat("Detection Incidence - Vac. General: ", g_detected_incidence_VACge, "\n\t");
  out += fmt::cat("Detection Incidence - Vac. Priority: ", g_detected_incidence_VACpr, "\n\t");
  out += fmt::cat("Infection Incidence - Vac. General: ", g_infected_incidence_VACge, "\n\t");
  out += fmt::cat("Infection Incidence - Vac. Priority: ", g_infected_incidence_VACpr, "\n\t");
  out += "\n\t";
  out += fmt::cat("Detected Case Prevalence (Prop.): ", g_detected_prevalence, " (",
                  prop(g_detected_prevalence), ")\n\t");
  out += fmt::cat("Infection Prevalence (Prop.): ", g_infected_prevalence, " (", prop(g_infected_prevalence),
                  ")\n\t");
  out += fmt::cat("Illness Prevalence (Prop.): ", g_illness_prevalence, " (", prop(g_illness_prevalence),
                  ")\n\t");
  out += "\n\t";
  out += fmt::cat("Cumulative Detected (Prop.): ", g_detected_cumulative, " (", prop(g_detected_cumulative),
                  ")\n\t");
  out += fmt::cat("Cumulative Infected (Prop.): ", g_infected_cumulative, " (", prop(g_infected_cumulative),
                  ")\n\t");
  out += fmt::cat("Cumulative Ill (Prop.): ", g_illness_cumulative, " (", prop(g_illness_cumulative),
                  ")\n\t");
  out += fmt::cat("Number removed (Prop.): ", g_number_removed, " (", prop(g_number_removed), ")\n\t");
  out += "\n\t";
  out += fmt::cat("Symptomatic Fraction in Children: ", child_fraction, "\n\t");
  out += fmt::cat("Symptomatic Fraction in Adults: ", adult_fraction, "\n\t");
  out += "\n\t";
  out += "Per cent infected from group [HH, HC, CD, SLA, WG, CL, GR, SCH]: [";
  for (int i = 0; i < 8; ++i) out += fmt::cat(100.0 * shares[i], ", ");
  out += "]\n";
  out += fmt::cat("\tPercentage sum: ", 100.0 * percentage_sum, "\n");
  out += fmt::cat("\tNumber of airport infections: ", n_airport_infections, "\n");
  out += fmt::cat("\tGroup sum diff: ",
                  static_cast<int64_t>(group_total + n_airport_infections - g_infected_cumulative), "\n");
  std::cout << out;
  return {percentage_sum};
}
