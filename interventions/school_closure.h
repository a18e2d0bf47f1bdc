#pragma once
// School closure's marks and days: the students and teachers it keeps home,
// marked once a run, and the daily choice of parents who stay home with them
// while schools are closed. Its rule and trigger are in measures.h.

#include <cstdint>
#include <vector>

#include "model/agent.h"

void assign_SC_compliance_students_teachers(agent_map_type& agents);
// The walk over everyone: yesterday's parents reset, a parent drawn for each
// student.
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
