#pragma once
// The isolation state of every agent (case isolation, home quarantine, social
// distancing, school closure or none), its three factors, and the quarantine clock.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "interventions/measures.h"
#include "model/agent.h"
#include "model/statistics.h"

namespace parallel {
class PassPool;
}
struct RunContext;

// The isolation states of every agent under the measures in force, by the
// rules of isolation_state; the counts of agents in case isolation and
// quarantine go to `run`.
void update_Isolation_states(agent_map_type& agents, MeasureSet in_force, RunStatistics& run);
// Every agent's factors in the three settings, from its isolation state.
void set_isolation_factors(agent_map_type& agents, const Measures& m);

// The settings whose factors an isolation update is followed by.
enum class IsolationSettings { Work, HomeAndCommunity };

// update_Isolation_states followed by the factors of the given settings, in one
// walk over the population: the same states, counts, line and factors. Only
// infected agents can enter case isolation, so that rule walks the infected
// first; every household's flag is then complete before the quarantine rule.
void update_Isolation_states_and_factors(agent_map_type& agents, const Measures& m,
                                         MeasureSet in_force, RunStatistics& run,
                                         IsolationSettings settings);
// Every agent's quarantine clock moves a day.
void update_HQ(agent_map_type& agents, const Measures& m);

// One run's isolation updates and quarantine clocks, visiting only the agents
// whose state may change: the infected (case isolation), the agents isolated or
// quarantined after the last update, the members of households that gain a case
// in isolation, and those named by recheck(). The first update of a run, and
// one after the measures in force change, walks every agent as
// update_Isolation_states_and_factors does. A setting's factors are rewritten
// for the agents whose state changed since that setting's last update. States,
// counts, line and factors are those of update_Isolation_states_and_factors and
// update_HQ; nothing here draws.
//
// The agents, groups, counts and pass pool are the run's, from its RunContext.
// With a pool, the long lists (PassPool::worth) and the walks over everyone are
// shared out by ranges: each range keeps its own changes of the counts and its
// own lists, merged in range order, so that counts, lists and their order are
// those of one thread. The ids of one recheck() call must be distinct: each
// call's list is settled as one job.
class IsolationTracker {
 public:
  void update(const RunContext& run, const Measures& m, MeasureSet in_force,
              IsolationSettings settings);
  void update_HQ(const RunContext& run, const Measures& m);
  // Agents whose school-closure state may have changed since the last update.
  void recheck(std::span<const uint32_t> ids) {
    recheck_.insert(recheck_.end(), ids.begin(), ids.end());
    recheck_ends_.push_back(recheck_.size());
  }

 private:
  // What one range of a pooled job changes: the counts by state, the agents
  // whose state changed, those held after it, and the households a new case
  // may flag; in update_all also the rule counts.
  struct Part {
    std::array<int64_t, 256> delta{};
    std::vector<uint32_t> changed, next, households;
    int64_t ci = 0, hq = 0, sd = 0, sc = 0;
    void set(Agent& a, uint32_t id, Isolation_State s);
  };

  void update_all(const RunContext& run, const Measures& m, MeasureSet in_force,
                  IsolationSettings settings);
  void set(Agent& a, uint32_t id, Isolation_State s);
  // Calls f(i, part) for i = 0 .. n - 1 by ranges on the pool, each range with
  // its own part, then merges the parts in range order.
  template <typename F>
  void on_ranges(parallel::PassPool& pool, Groups& groups, size_t n, F f);
  void merge_parts(Groups& groups);
  void update_all_on(parallel::PassPool& pool, const RunContext& run, const Measures& m,
                     MeasureSet in_force, IsolationSettings settings);

  bool started_ = false;
  MeasureSet in_force_;                // at the last update
  std::array<int64_t, 256> counts_{};  // agents by isolation state
  std::vector<uint32_t> held_;         // in case isolation or quarantine after the last update
  std::vector<uint32_t> next_, recheck_, flagged_;
  std::vector<size_t> recheck_ends_;  // where each recheck() call's ids end
  std::vector<Part> parts_;
  // Agents whose state changed since the last update of the work, and of the
  // home and community factors; all_ when every agent's is to be rewritten.
  std::vector<uint32_t> changed_work_, changed_home_;
  bool all_work_ = false, all_home_ = false;
};
