#pragma once
// Vaccination queues and programmes: a pre-epidemic programme and two daily
// progressive ones (priority and general vaccine), served from three age queues.

#include <cstdint>
#include <vector>

#include "model/agent.h"

// A last-in-first-out queue of agent identifiers: the back is the top.
using vaccination_stack = std::vector<uint64_t>;

struct VaccinationQueues {
  vaccination_stack senior, adult, child;
};

// Zeroes the twelve counters, builds the three queues from the shuffled age lists
// and prints their sizes. With SLAs named for vaccination, only their residents
// are queued.
void build_vaccination_queues(agent_map_type& agents, VaccinationQueues& q);
void zero_vaccination_counters();

void pre_epidemic_vaccination(agent_map_type& agents, vaccination_stack& senior, vaccination_stack& adult,
                              vaccination_stack& child);
void progressive_vaccination_priority(agent_map_type& agents, vaccination_stack& senior,
                                      vaccination_stack& adult, vaccination_stack& child);
void progressive_vaccination_general(agent_map_type& agents, vaccination_stack& senior,
                                     vaccination_stack& adult, vaccination_stack& child);
