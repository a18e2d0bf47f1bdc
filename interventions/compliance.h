#pragma once
// The compliance draws of a run: distancing, case isolation and quarantine,
// and the combined compliance state.

#include "model/agent.h"

// Each agent complies with the measure at the rate given; quarantine only
// agents who comply with case isolation (a draw for every agent).
void assign_SD_compliance(agent_map_type& agents, double rate);
void assign_CI_compliance(agent_map_type& agents, double rate);
void assign_HQ_compliance(agent_map_type& agents, double rate);
void set_Compliance_states_all(agent_map_type& agents);
