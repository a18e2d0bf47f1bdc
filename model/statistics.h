#pragma once
// Epidemic statistics: process-wide counters raised by the half-day passes, reset
// daily or per run, and the counting functions over agents and districts.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/agent.h"
#include "model/statistical_areas.h"

using AgeCounts = std::array<uint64_t, 5>;
using SlaCounts = std::vector<uint64_t>;  // by SLA position (ascending identifier)

// Daily counters.
extern uint64_t g_infected_incidence, g_infected_incidence_VACge, g_infected_incidence_VACpr;
extern uint64_t g_illness_incidence;
extern uint64_t g_detected_incidence, g_detected_incidence_VACge, g_detected_incidence_VACpr;
extern uint64_t g_infected_prevalence, g_illness_prevalence, g_detected_prevalence;
extern uint64_t g_number_removed;
extern int32_t num_CD_incidence, num_CD_prevalence;

// Daily maps by age group.
extern AgeCounts g_ag_infection_incidence_map, g_ag_infection_incidence_VACge_map,
    g_ag_infection_incidence_VACpr_map;
extern AgeCounts g_ag_illness_incidence_map;
extern AgeCounts g_ag_detection_incidence_map, g_ag_detection_incidence_VACge_map,
    g_ag_detection_incidence_VACpr_map;
extern AgeCounts g_ag_infection_prevalence_map, g_ag_illness_prevalence_map,
    g_ag_detection_prevalence_map;

// Daily maps by SLA, and by age group and SLA.
extern SlaCounts g_sla_incidence_map, g_sla_prevalence_map, g_sla_number_removed_map;
extern std::array<SlaCounts, 5> g_ag_sla_incidence_map, g_ag_sla_prevalence_map,
    g_ag_sla_number_removed_map;
// New infections (every source) and the nighttime count of infected agents, by SLA.
extern SlaCounts g_sla_infection_incidence_map, g_sla_infected_prevalence_map;

// Run counters.
extern uint64_t g_detected_cumulative, g_infected_cumulative, g_illness_cumulative;
extern std::array<uint64_t, 8> g_cumulative_infected_in_group;
extern SlaCounts g_sla_attack_rate_map;

// Population summary.
extern AgeCounts ag_pops_map;

// Intervention counters written with the statistics.
extern int AV_doses;
extern int g_CI_agents, g_HQ_agents;
extern uint64_t num_vac, num_vac_65_plus, num_vac_18_to_64, num_vac_children;
extern uint64_t num_vac_PV, num_vac_65_plus_PV, num_vac_18_to_64_PV, num_vac_children_PV;
extern uint64_t num_vac_GV, num_vac_65_plus_GV, num_vac_18_to_64_GV, num_vac_children_GV;

// Start-up: creates every map entry and writes the two population summaries.
void init_statistics(const agent_map_type& agents, const sla_map_type& slas, const std::string& base_dir);

// Daily reset of every group's accumulators and of the daily statistics.
void reZero(Groups& groups);

// Per-run reset of the run counters.
void reset_run_statistics(cd_map_type& census_districts);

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
DayAnalysis print_day_analysis(uint64_t n_agents, uint64_t n_airport_infections);

