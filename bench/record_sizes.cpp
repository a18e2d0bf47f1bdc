// The sizes of the records the half-day passes stream or touch, for the
// memory side of bench/floor_bench.sh's floor: "name bytes" lines.
#include <cstdio>

#include "model/agent.h"
#include "model/statistical_areas.h"

int main() {
  using Cold = decltype(Agent::Stores::cold)::value_type;
  using Isolation = decltype(Agent::Stores::isolation)::value_type;
  std::printf("agent %zu\n", sizeof(Agent));
  std::printf("agent_cold %zu\n", sizeof(Cold));
  std::printf("isolation %zu\n", sizeof(Isolation));
  std::printf("household %zu\n", sizeof(Household));
  std::printf("household_cluster %zu\n", sizeof(HouseholdCluster));
  std::printf("census_district %zu\n", sizeof(CensusDistrict));
  std::printf("sla %zu\n", sizeof(StatisticalLocalArea));
  std::printf("working_group %zu\n", sizeof(WorkingGroup));
  return 0;
}
