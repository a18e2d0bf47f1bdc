#pragma once
// Vaccination queues and programmes: a pre-epidemic programme and two daily
// progressive ones (priority and general vaccine), served from three age queues.

#include <cstdint>
#include <vector>

#include "base/parameters.h"
#include "model/agent.h"
#include "model/statistics.h"

// A last-in-first-out queue of agent identifiers: the back is the top.
using vaccination_stack = std::vector<uint64_t>;

struct VaccinationQueues {
  vaccination_stack senior, adult, child;
};

// Builds the three queues from the shuffled age lists
// and prints their sizes. With SLAs named for vaccination, only their residents
// are queued.
void build_vaccination_queues(agent_map_type& agents, const Parameters& p, VaccinationQueues& q);

// Each programme counts its doses in `vac`.
void pre_epidemic_vaccination(agent_map_type& agents, const Parameters& p, VaccinationQueues& q,
                              VaccinationCounts& vac);
void progressive_vaccination_priority(agent_map_type& agents, const Parameters& p,
                                      VaccinationQueues& q, VaccinationCounts& vac);
void progressive_vaccination_general(agent_map_type& agents, const Parameters& p,
                                     VaccinationQueues& q, VaccinationCounts& vac);
