#pragma once
// Placing the first infections: daily imports through airports, a number of
// infections in chosen SLAs, or a proportion of the whole population. Also derives
// the groups' transmission rates from the options. A value of it holds the
// airport catchments or the list random seeding draws from, read once and shared
// read-only by the runs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/agent.h"
#include "model/statistical_areas.h"

class Epidemic {
 public:
  static inline const std::string seeded_sla_fname = "SeedSLAs.dat";
  static constexpr double expected_number_infected_ = 4e-05;
  std::vector<std::pair<uint64_t, std::vector<uint32_t>>> n_commuters_to_airport_agents_;
  std::vector<uint32_t> agent_list_;

  static TransmissionRates transmission_rates(double p_trans, double scaler);

  void init_airport_seeded_slas(const std::string& database, const Groups& groups);
  void init_random_population_seed(const agent_map_type& agents);

  void seed_epi_airports(agent_map_type& agents, std::vector<uint64_t>& infected_ids,
                         const DiseaseEfficacy& ved) const;
  static void seed_epi_sla(uint32_t n_to_infect, const StatisticalLocalArea& sla_to_infect,
                           agent_map_type& agents, const DiseaseEfficacy& ved);
  void seed_epi_agents(double p_to_infect, agent_map_type& agents,
                       const DiseaseEfficacy& ved) const;
  static uint64_t get_one_airport_agent_idx(const std::vector<uint32_t>& catchment);
};
