#pragma once
// Per-run compliance draws, the school-closure marks and the daily choice of
// parents who stay home while schools are closed.

#include "base/parameters.h"
#include <cstdint>
#include <vector>

#include "model/agent.h"

void assign_SD_compliance(agent_map_type& agents, const Parameters& p);
void assign_CI_compliance(agent_map_type& agents, const Parameters& p);
void assign_HQ_compliance(agent_map_type& agents, const Parameters& p);
void assign_SC_compliance_students_teachers(agent_map_type& agents);
void set_Compliance_states_all(agent_map_type& agents);
void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home);

// One run's school closure: its students, listed at the first closed day, and
// the parents staying home today.
struct SchoolClosureCare {
  std::vector<uint32_t> students;
  bool students_listed = false;
  std::vector<uint32_t> parents;
};

// The same draws, states and lines as assign_SC_compliance_parents(agents, p):
// only the parents chosen the day before are reset (no other adult can be one),
// and only the listed students look for a parent.
void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home,
                                  SchoolClosureCare& care);
