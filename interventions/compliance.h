#pragma once
// Per-run compliance draws, the school-closure marks and the daily choice of
// parents who stay home while schools are closed.

#include <cstdint>
#include <vector>

#include "model/agent.h"

// Each agent complies with the measure at the rate given; quarantine only
// agents who comply with case isolation (a draw for every agent).
void assign_SD_compliance(agent_map_type& agents, double rate);
void assign_CI_compliance(agent_map_type& agents, double rate);
void assign_HQ_compliance(agent_map_type& agents, double rate);
void assign_SC_compliance_students_teachers(agent_map_type& agents);
void set_Compliance_states_all(agent_map_type& agents);
void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home);

// A student's household as the daily choice of a parent reads it: its members
// in the household's order and which of them are adults, fixed for the run.
struct StudentHome {
  static constexpr uint32_t kMost = 32;  // larger households take the walk's way
  const uint32_t* members = nullptr;
  uint32_t adults = 0;  // bit i: members[i] is an adult
  uint32_t n = 0;       // the members, or kWalk: Agent::findParent_ID's way
  static constexpr uint32_t kWalk = ~0u;
};

// One run's school closure: its students and their homes, listed at the first
// closed day, and the parents staying home today.
struct SchoolClosureCare {
  std::vector<uint32_t> students;
  std::vector<StudentHome> homes;
  bool students_listed = false;
  std::vector<uint32_t> parents;
};

// The same draws, states and lines as assign_SC_compliance_parents(agents, p):
// only the parents chosen the day before are reset (no other adult can be one),
// and only the listed students look for a parent.
void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home,
                                  SchoolClosureCare& care);
