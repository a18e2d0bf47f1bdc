#pragma once
// Per-run compliance draws, the school-closure marks and the daily choice of
// parents who stay home while schools are closed.

#include "base/parameters.h"
#include "model/agent.h"

void assign_SD_compliance(agent_map_type& agents, const Parameters& p);
void assign_CI_compliance(agent_map_type& agents, const Parameters& p);
void assign_HQ_compliance(agent_map_type& agents, const Parameters& p);
void assign_SC_compliance_students_teachers(agent_map_type& agents);
void set_Compliance_states_all(agent_map_type& agents);
void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home);
