#pragma once
// Epidemic statistics: the counters a run's passes raise, reset by assignment
// daily or per run, and the counting functions over agents and districts.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/agent.h"
#include "model/statistical_areas.h"

using AgeCounts = std::array<uint64_t, 5>;
using SlaCounts = std::vector<uint64_t>;  // by SLA position (ascending identifier)

// Counters of one day, raised by the passes, reset at the start of every day.
struct DailyStatistics {
  DailyStatistics() = default;
  explicit DailyStatistics(size_t n_slas);

  uint64_t infected_incidence = 0, infected_incidence_VACge = 0, infected_incidence_VACpr = 0;
  uint64_t illness_incidence = 0;
  uint64_t detected_incidence = 0, detected_incidence_VACge = 0, detected_incidence_VACpr = 0;
  uint64_t infected_prevalence = 0, illness_prevalence = 0, detected_prevalence = 0;
  uint64_t number_removed = 0;
  int32_t CD_incidence = 0, CD_prevalence = 0;

  // By age group.
  AgeCounts ag_infection_incidence{}, ag_infection_incidence_VACge{},
      ag_infection_incidence_VACpr{};
  AgeCounts ag_illness_incidence{};
  AgeCounts ag_detection_incidence{}, ag_detection_incidence_VACge{},
      ag_detection_incidence_VACpr{};
  AgeCounts ag_infection_prevalence{}, ag_illness_prevalence{}, ag_detection_prevalence{};

  // By SLA, and by age group and SLA.
  SlaCounts sla_incidence, sla_prevalence, sla_number_removed;
  std::array<SlaCounts, 5> ag_sla_incidence, ag_sla_prevalence, ag_sla_number_removed;
  // New infections (every source) and the nighttime count of infected agents, by SLA.
  SlaCounts sla_infection_incidence, sla_infected_prevalence;

  int AV_doses = 0;
};

// Counters of one run, reset at its start.
struct RunStatistics {
  RunStatistics() = default;
  explicit RunStatistics(size_t n_slas) : sla_attack_rate(n_slas, 0) {}

  uint64_t detected_cumulative = 0, infected_cumulative = 0, illness_cumulative = 0;
  std::array<uint64_t, 8> cumulative_infected_in_group{};
  SlaCounts sla_attack_rate;
  // Agents in case isolation and in home quarantine, as last counted.
  int CI_agents = 0, HQ_agents = 0;
  // Agents distancing, as last counted.
  int SD_agents = 0;
};

// Vaccinations of one run: all, priority (PV) and general (GV), by age.
struct VaccinationCounts {
  uint64_t num_vac = 0, num_vac_65_plus = 0, num_vac_18_to_64 = 0, num_vac_children = 0;
  uint64_t num_vac_PV = 0, num_vac_65_plus_PV = 0, num_vac_18_to_64_PV = 0, num_vac_children_PV = 0;
  uint64_t num_vac_GV = 0, num_vac_65_plus_GV = 0, num_vac_18_to_64_GV = 0, num_vac_children_GV = 0;
};

struct Statistics {
  Statistics() = default;
  explicit Statistics(size_t n_slas) : day(n_slas), run(n_slas) {}

  DailyStatistics day;
  RunStatistics run;
  VaccinationCounts vac;
};

// Writes the two population summaries, SLA_pop.dat and AgeGroup_pop.dat.
void write_population_summaries(const agent_map_type& agents, const sla_map_type& slas,
                                const std::string& base_dir);

// Daily reset of every group's accumulators and of the daily statistics.
void reZero(Groups& groups, Statistics& stats);

// Per-run reset of the run counters.
void reset_run_statistics(Groups& groups, Statistics& stats);

uint64_t getNumAgentsInfected(const agent_map_type& agents);
uint64_t getNumAgentsIll(const agent_map_type& agents);
uint64_t getNumAgentsRemoved(const agent_map_type& agents);
uint64_t getNumAgentsRecovered(const agent_map_type& agents);
int32_t count_CD_incidence(cd_map_type& census_districts);
int32_t count_CD_prevalence(const cd_map_type& census_districts);

struct DayAnalysis {
  double percentage_sum;  // plain sum of the eight group shares
};
// Prints the console day analysis; returns the group percentage sum.
DayAnalysis print_day_analysis(const Statistics& stats, uint64_t n_agents,
                               uint64_t n_airport_infections);
