#pragma once
// The isolation state of every agent (case isolation, home quarantine, social
// distancing, school closure or none), its three factors, and the quarantine clock.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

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

// One run's isolation updates and quarantine clocks, visiting only the agents
// whose state may change: the infected (case isolation), the agents isolated or
// quarantined after the last update, the members of households that gain a case
// in isolation, and those named by recheck(). The first update of a run, and
// one after a switch changes, walks every agent as
// update_Isolation_states_and_factors does. A setting's factors are rewritten
// for the agents whose state changed since that setting's last update. States,
// counts, line and factors are those of update_Isolation_states_and_factors and
// update_HQ; nothing here draws.
class IsolationTracker {
 public:
  void update(agent_map_type& agents, const Parameters& p, RunStatistics& run, bool SD_flag,
              bool CI_flag, bool HQ_flag, bool SC_flag, IsolationSettings settings);
  void update_HQ(agent_map_type& agents, const Parameters& p);
  // Agents whose school-closure state may have changed since the last update.
  void recheck(std::span<const uint32_t> ids) {
    recheck_.insert(recheck_.end(), ids.begin(), ids.end());
  }

 private:
  void update_all(agent_map_type& agents, const Parameters& p, RunStatistics& run, bool SD_flag,
                  bool CI_flag, bool HQ_flag, bool SC_flag, IsolationSettings settings);
  void set(Agent& a, uint32_t id, Isolation_State s);

  bool started_ = false;
  bool SD_ = false, CI_ = false, HQ_ = false, SC_ = false;  // the switches of the last update
  std::array<int64_t, 256> counts_{};                       // agents by isolation state
  std::vector<uint32_t> held_;  // in case isolation or quarantine after the last update
  std::vector<uint32_t> next_, recheck_, flagged_;
  // Agents whose state changed since the last update of the work, and of the
  // home and community factors; all_ when every agent's is to be rewritten.
  std::vector<uint32_t> changed_work_, changed_home_;
  bool all_work_ = false, all_home_ = false;
};
