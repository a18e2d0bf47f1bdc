#pragma once
// The isolation state of every agent (case isolation, home quarantine, social
// distancing, school closure or none), its three factors, and the quarantine clock.

#include "base/parameters.h"
#include "model/agent.h"
#include "model/statistics.h"

// The counts of agents in case isolation and quarantine go to `run`.
void update_Isolation_states(agent_map_type& agents, RunStatistics& run, bool SD_flag, bool CI_flag,
                             bool HQ_flag, bool SC_flag);
void set_Isolation_Factors_home(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                double FoI_SC);
void set_Isolation_Factors_work(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                double FoI_SC);
void set_Isolation_Factors_community(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                     double FoI_SC);

// The settings whose factors an isolation update is followed by.
enum class IsolationSettings { Work, HomeAndCommunity };

// update_Isolation_states followed by the factors of the given settings, in one
// walk over the population: the same states, counts, line and factors. Only
// infected agents can enter case isolation, so that rule walks the infected
// first; every household's flag is then complete before the quarantine rule.
void update_Isolation_states_and_factors(agent_map_type& agents, const Parameters& p,
                                         RunStatistics& run, bool SD_flag, bool CI_flag,
                                         bool HQ_flag, bool SC_flag, IsolationSettings settings);
void update_HQ(agent_map_type& agents, const Parameters& p);
