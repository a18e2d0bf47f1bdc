#include "interventions/isolation.h"

#include <algorithm>
#include <iostream>

#include "base/log.h"
#include "model/statistics.h"
#include "steps/parallel_passes.h"
#include "steps/run_context.h"

namespace {

struct IsolationCounts {
  int ci = 0, hq = 0, sd = 0, sc = 0;
  // An agent settled by the chain into s: quarantine counts only while in force.
  [[gnu::always_inline]] void count(Isolation_State s, MeasureSet f) {
    hq += f.has(Measure::HQ) & (s == Isolation_States::HQ);
    sd += s == Isolation_States::SD;
    sc += s == Isolation_States::SC;
  }
};

// Entering case isolation: the chain's first rule, which only the infected
// can meet (the walks of the infected).
[[gnu::always_inline]] inline bool enters_case_isolation(const Agent& a, MeasureSet f) {
  return f.has(Measure::CI) & CaseIsolation::applies(a);
}

// The factors of the settings an update is followed by. Copies: a local
// table cannot alias the factors the walk stores, so it stays in registers.
struct Factors {
  Factors(const Measures& m, IsolationSettings settings)
      : work(settings == IsolationSettings::Work),
        work_factors(m.work),
        home_factors(m.home),
        community_factors(m.community) {}
  [[gnu::always_inline]] void set(Agent& a) const {
    const uint8_t s = a.getIsolationState();
    if (work) {
      a.setIsolationFactor_work(work_factors.of(s));
    } else {
      a.setIsolationFactor_home(home_factors.of(s));
      a.setIsolationFactor_community(community_factors.of(s));
    }
  }
  bool work;
  FactorTable work_factors, home_factors, community_factors;
};

// An agent's state, counted, and factors in a walk over everyone, once the
// infected have entered case isolation.
[[gnu::always_inline]] inline void settle_and_set(Agent& a, const Factors& factors, MeasureSet f,
                                                  IsolationCounts& n) {
  const Isolation_State s = isolation_state(a, f);
  a.setIsolationState(s);
  n.count(s, f);
  factors.set(a);
}

// Calls f on every listed agent, fetching records and then households a few
// places ahead: the lists are sparse, and each agent settled reads both.
template <typename F>
void for_each_fetched(const agent_map_type& agents, const Groups& groups,
                      std::span<const uint32_t> ids, F f) {
  constexpr size_t kAhead = 16, kHouseholdAhead = 8;
  const size_t n = ids.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&agents[ids[i + kAhead]]);
    if (i + kHouseholdAhead < n)
      __builtin_prefetch(&groups.households[agents[ids[i + kHouseholdAhead]].getHHIndex()]);
    f(ids[i]);
  }
}

void finish_update(const IsolationCounts& n, RunStatistics& run) {
  run.HQ_agents = n.hq;
  run.CI_agents = n.ci;
  run.SD_agents = n.sd;
  runlog::out() << "\t"
                << " CI count: " << n.ci << ","
                << "\t"
                << " HQ count: " << n.hq << ","
                << "\t"
                << " SD count: " << n.sd << ","
                << "\t"
                << " SC count: " << n.sc << "\n";
}

}  // namespace

void update_Isolation_states_and_factors(agent_map_type& agents, const Measures& m,
                                         MeasureSet in_force, RunStatistics& run,
                                         IsolationSettings settings) {
  IsolationCounts n;
  if (in_force.has(Measure::CI)) {
    for (uint32_t id : InfectedRoster::current(agents)) {
      Agent& a = agents[id];
      if (enters_case_isolation(a, in_force)) {
        a.setIsolationState(Isolation_States::CI);
        a.getHH().setCIinHousehold(true);
        ++n.ci;
      }
    }
  }
  const Factors factors(m, settings);
  for (Agent& a : agents) settle_and_set(a, factors, in_force, n);
  finish_update(n, run);
}

void update_Isolation_states(agent_map_type& agents, MeasureSet in_force, RunStatistics& run) {
  IsolationCounts n;
  // Every household's case-isolation flag must be complete before anyone is
  // tested for quarantine, hence two passes.
  for (Agent& a : agents) {
    if (enters_case_isolation(a, in_force)) {
      a.setIsolationState(Isolation_States::CI);
      a.getHH().setCIinHousehold(true);
      ++n.ci;
    }
  }
  for (Agent& a : agents) {
    const Isolation_State s = isolation_state(a, in_force);
    a.setIsolationState(s);
    n.count(s, in_force);
  }
  finish_update(n, run);
}

void set_isolation_factors(agent_map_type& agents, const Measures& m) {
  for (Agent& a : agents) {
    const uint8_t s = a.getIsolationState();
    a.setIsolationFactor_home(m.home.of(s));
    a.setIsolationFactor_work(m.work.of(s));
    a.setIsolationFactor_community(m.community.of(s));
  }
}

void update_HQ(agent_map_type& agents, const Measures& m) {
  for (Agent& a : agents) a.step_HQ(m.HQ.duration);
}

void IsolationTracker::set(Agent& a, uint32_t id, Isolation_State s) {
  const uint8_t old = static_cast<uint8_t>(a.getIsolationState());
  if (old == s) return;
  --counts_[old];
  ++counts_[static_cast<uint8_t>(s)];
  a.setIsolationState(s);
  if (!all_work_) changed_work_.push_back(id);
  if (!all_home_) changed_home_.push_back(id);
}

void IsolationTracker::Part::set(Agent& a, uint32_t id, Isolation_State s) {
  const uint8_t old = static_cast<uint8_t>(a.getIsolationState());
  if (old == s) return;
  --delta[old];
  ++delta[static_cast<uint8_t>(s)];
  a.setIsolationState(s);
  changed.push_back(id);
}

template <typename F>
void IsolationTracker::on_ranges(parallel::PassPool& pool, Groups& groups, size_t n, F f) {
  parts_.resize(
      std::max(parts_.size(), parallel::PassPool::kRangesPerThread * size_t{pool.size()}));
  pool.ranges(n, [&](size_t lo, size_t hi, uint32_t task) { f(lo, hi, parts_[task]); });
  merge_parts(groups);
}

// In range order, as one thread would have made them: the counts, the changed
// and held lists, and the households' flags with the list of those flagged.
void IsolationTracker::merge_parts(Groups& groups) {
  const auto append = [](std::vector<uint32_t>& to, const std::vector<uint32_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  for (Part& part : parts_) {
    for (size_t s = 0; s < counts_.size(); ++s) counts_[s] += part.delta[s];
    part.delta.fill(0);
    if (!all_work_) append(changed_work_, part.changed);
    if (!all_home_) append(changed_home_, part.changed);
    append(next_, part.next);
    for (const uint32_t hh : part.households) {
      Household& h = groups.households[hh];
      if (!h.getCIinHousehold()) {
        h.setCIinHousehold(true);
        flagged_.push_back(hh);
      }
    }
    part.changed.clear();
    part.next.clear();
    part.households.clear();
  }
}

void IsolationTracker::update_all(const RunContext& run, const Measures& m, MeasureSet in_force,
                                  IsolationSettings settings) {
  counts_.fill(0);
  held_.clear();
  if (run.pool != nullptr) {
    update_all_on(*run.pool, run, m, in_force, settings);
  } else {
    update_Isolation_states_and_factors(run.agents, m, in_force, run.stats.run, settings);
    for (const Agent& a : run.agents) {
      const uint8_t s = static_cast<uint8_t>(a.getIsolationState());
      ++counts_[s];
      if (s == Isolation_States::CI || s == Isolation_States::HQ)
        held_.push_back(static_cast<uint32_t>(a.getID()));
    }
  }
  started_ = true;
  in_force_ = in_force;
  recheck_.clear();
  recheck_ends_.clear();
  // Members of households flagged before this walk were settled by it.
  flagged_.clear();
  const bool work = settings == IsolationSettings::Work;
  (work ? changed_work_ : changed_home_).clear();
  (work ? all_work_ : all_home_) = false;
  (work ? all_home_ : all_work_) = true;
  (work ? changed_home_ : changed_work_).clear();
}

// update_Isolation_states_and_factors followed by the count of every state and
// the held list, by ranges of agents: the infected's case isolation first, each
// range listing the households it flags, which are flagged before any rule
// reads them; then everyone's rules and factors, each range counting its own
// and listing its held agents in order.
void IsolationTracker::update_all_on(parallel::PassPool& pool, const RunContext& run,
                                     const Measures& m, MeasureSet in_force,
                                     IsolationSettings settings) {
  parts_.resize(
      std::max(parts_.size(), parallel::PassPool::kRangesPerThread * size_t{pool.size()}));
  agent_map_type& agents = run.agents;
  Groups& groups = run.groups;
  IsolationCounts n;
  if (in_force.has(Measure::CI)) {
    const std::vector<uint32_t>& roster = InfectedRoster::current(agents);
    const parallel::PassPool::Alone alone(pool, roster.size() < pool.alone_below());
    pool.ranges(roster.size(), [&](size_t lo, size_t hi, uint32_t task) {
      Part& part = parts_[task];
      for (size_t i = lo; i < hi; ++i) {
        Agent& a = agents[roster[i]];
        if (enters_case_isolation(a, in_force)) {
          a.setIsolationState(Isolation_States::CI);
          part.households.push_back(a.getHHIndex());
          ++part.ci;
        }
      }
    });
    for (Part& part : parts_) {
      n.ci += static_cast<int>(part.ci);
      part.ci = 0;
      for (const uint32_t hh : part.households) groups.households[hh].setCIinHousehold(true);
      part.households.clear();
    }
  }
  const Factors factors(m, settings);
  pool.ranges(agents.size(), [&](size_t lo, size_t hi, uint32_t task) {
    Part& part = parts_[task];
    IsolationCounts c;
    for (size_t id = lo; id < hi; ++id) {
      Agent& a = agents[id];
      settle_and_set(a, factors, in_force, c);
      const uint8_t s = static_cast<uint8_t>(a.getIsolationState());
      ++part.delta[s];
      if (s == Isolation_States::CI || s == Isolation_States::HQ)
        part.next.push_back(static_cast<uint32_t>(a.getID()));
    }
    part.hq = c.hq, part.sd = c.sd, part.sc = c.sc;
  });
  for (Part& part : parts_) {
    for (size_t s = 0; s < counts_.size(); ++s) counts_[s] += part.delta[s];
    part.delta.fill(0);
    n.hq += static_cast<int>(part.hq);
    n.sd += static_cast<int>(part.sd);
    n.sc += static_cast<int>(part.sc);
    part.hq = part.sd = part.sc = 0;
    held_.insert(held_.end(), part.next.begin(), part.next.end());
    part.next.clear();
  }
  finish_update(n, run.stats.run);
}

void IsolationTracker::update(const RunContext& run, const Measures& m, MeasureSet in_force,
                              IsolationSettings settings) {
  if (!started_ || in_force != in_force_) {
    update_all(run, m, in_force, settings);
    return;
  }
  agent_map_type& agents = run.agents;
  Groups& groups = run.groups;
  parallel::PassPool* const pool = run.pool;
  // Whether a list this long is worth sharing out on the run's pool.
  const auto pool_for = [pool](size_t n) { return parallel::PassPool::worth(pool, n); };
  next_.clear();
  if (in_force.has(Measure::CI)) {
    const std::vector<uint32_t>& roster = InfectedRoster::current(agents);
    if (pool_for(roster.size()) != nullptr) {
      // The households are flagged in range order once every range is done.
      on_ranges(*pool, groups, roster.size(), [&](size_t lo, size_t hi, Part& part) {
        for (size_t i = lo; i < hi; ++i) {
          const uint32_t id = roster[i];
          Agent& a = agents[id];
          if (!enters_case_isolation(a, in_force)) continue;
          part.set(a, id, Isolation_States::CI);
          if (!a.getHH().getCIinHousehold()) part.households.push_back(a.getHHIndex());
          part.next.push_back(id);
        }
      });
    } else {
      for (const uint32_t id : roster) {
        Agent& a = agents[id];
        if (!enters_case_isolation(a, in_force)) continue;
        set(a, id, Isolation_States::CI);
        Household& hh = a.getHH();
        if (!hh.getCIinHousehold()) {
          hh.setCIinHousehold(true);
          flagged_.push_back(a.getHHIndex());
        }
        next_.push_back(id);
      }
    }
  }
  // Every household's flag is complete: the rest of the rules, for everyone
  // whose state they may change. An agent settled twice ends in the same state.
  // Into the tracker itself, or on the pool into a range's part.
  const auto settle_into = [&](auto& into, std::vector<uint32_t>& next, uint32_t id) {
    Agent& a = agents[id];
    const Isolation_State s = isolation_state(a, in_force);
    if (s == Isolation_States::CI) return;  // entered by the walk of the infected
    into.set(a, id, s);
    if (s == Isolation_States::HQ) next.push_back(id);
  };
  const auto settle = [&](uint32_t id) { settle_into(*this, next_, id); };
  const auto settle_in = [&](Part& part, uint32_t id) { settle_into(part, part.next, id); };
  // A list of distinct agents by ranges: no agent is settled by two threads.
  const auto settle_distinct = [&](std::span<const uint32_t> ids) {
    if (pool_for(ids.size()) == nullptr) {
      for_each_fetched(agents, groups, ids, settle);
      return;
    }
    on_ranges(*pool, groups, ids.size(), [&](size_t lo, size_t hi, Part& part) {
      for_each_fetched(agents, groups, ids.subspan(lo, hi - lo),
                       [&](uint32_t id) { settle_in(part, id); });
    });
  };
  settle_distinct(held_);
  if (pool_for(flagged_.size()) != nullptr) {
    // A household's members are nobody else's.
    on_ranges(*pool, groups, flagged_.size(), [&](size_t lo, size_t hi, Part& part) {
      for (size_t k = lo; k < hi; ++k) {
        for (const uint32_t id : groups.households[flagged_[k]].getAgentIdxs(groups)) settle_in(part, id);
      }
    });
  } else {
    for (const uint32_t hh : flagged_) {
      for (const uint32_t id : groups.households[hh].getAgentIdxs(groups)) settle(id);
    }
  }
  flagged_.clear();
  if (pool == nullptr) {
    for_each_fetched(agents, groups, recheck_, settle);
  } else {
    // Each call's ids are distinct, not those of two calls: one call at a time.
    size_t begin = 0;
    for (const size_t end : recheck_ends_) {
      settle_distinct(std::span<const uint32_t>(recheck_).subspan(begin, end - begin));
      begin = end;
    }
  }
  recheck_.clear();
  recheck_ends_.clear();
  std::sort(next_.begin(), next_.end());
  next_.erase(std::unique(next_.begin(), next_.end()), next_.end());
  held_.swap(next_);

  const auto rewrite = [&](bool& all, std::vector<uint32_t>& changed, auto set_factors) {
    if (all && pool != nullptr) {
      pool->ranges(agents.size(), [&](size_t lo, size_t hi, uint32_t) {
        for (size_t id = lo; id < hi; ++id) set_factors(agents[id]);
      });
    } else if (all) {
      for (Agent& a : agents) set_factors(a);
    } else if (pool_for(changed.size()) != nullptr) {
      // An agent may be listed twice: each thread rewrites those of its own
      // range of identifiers, reading the whole list.
      const size_t n = agents.size(), T = pool->size();
      pool->parts(pool->size(), [&](uint32_t t) {
        const size_t lo = n * t / T, hi = n * (t + 1) / T;
        for (const uint32_t id : changed) {
          if (id >= lo && id < hi) set_factors(agents[id]);
        }
      });
    } else {
      for (const uint32_t id : changed) set_factors(agents[id]);
    }
    all = false;
    changed.clear();
  };
  const Factors factors(m, settings);
  const bool work = settings == IsolationSettings::Work;
  rewrite(work ? all_work_ : all_home_, work ? changed_work_ : changed_home_,
          [&](Agent& a) { factors.set(a); });
  IsolationCounts n;
  n.ci = static_cast<int>(counts_[Isolation_States::CI]);
  n.hq = in_force.has(Measure::HQ) ? static_cast<int>(counts_[Isolation_States::HQ]) : 0;
  n.sd = static_cast<int>(counts_[Isolation_States::SD]);
  n.sc = static_cast<int>(counts_[Isolation_States::SC]);
  finish_update(n, run.stats.run);
}

void IsolationTracker::update_HQ(const RunContext& run, const Measures& m) {
  agent_map_type& agents = run.agents;
  parallel::PassPool* const pool = run.pool;
  // A negative duration releases every agent, whatever its state: the next
  // update then walks them all.
  const int duration = m.HQ.duration;
  if (!started_ || duration < 0) {
    if (pool != nullptr) {
      pool->ranges(agents.size(), [&](size_t lo, size_t hi, uint32_t) {
        for (size_t id = lo; id < hi; ++id) agents[id].step_HQ(duration);
      });
    } else {
      ::update_HQ(agents, m);
    }
    started_ = false;
    return;
  }
  // With a duration of 0 or more only a quarantined agent's clock moves or
  // releases it, and every quarantined agent is held.
  const auto step = [&](uint32_t id, auto set_state) {
    Agent& a = agents[id];
    if (a.getIsolationState() != Isolation_States::HQ) return;
    a.step_HQ(duration);
    if (a.getIsolationState() != Isolation_States::HQ) {
      const Isolation_State released = a.getIsolationState();
      a.setIsolationState(Isolation_States::HQ);
      set_state(a, id, released);
    }
  };
  if (parallel::PassPool::worth(pool, held_.size()) != nullptr) {
    on_ranges(*pool, run.groups, held_.size(), [&](size_t lo, size_t hi, Part& part) {
      for (size_t i = lo; i < hi; ++i) {
        step(held_[i], [&](Agent& a, uint32_t id, Isolation_State s) { part.set(a, id, s); });
      }
    });
    return;
  }
  for (const uint32_t id : held_) {
    step(id, [&](Agent& a, uint32_t id_, Isolation_State s) { set(a, id_, s); });
  }
}
