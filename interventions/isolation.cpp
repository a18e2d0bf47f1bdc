#include "interventions/isolation.h"

#include <algorithm>
#include <iostream>

#include "base/log.h"
#include "base/parameters.h"
#include "model/statistics.h"

namespace {

struct IsolationCounts {
  int ci = 0, hq = 0, sd = 0, sc = 0;
};

// The passes over every agent decide without branching on the agent's states
// (`&` and `|` rather than `&&` and `||`, selects rather than ifs): compliance
// and school-closure states vary from agent to agent in no learnable pattern.
bool enters_case_isolation(const Agent& a, bool CI_flag) {
  const bool compliant = a.getComplianceState() > 1;
  const bool ill = a.isIll(), detected = a.isIllnessDetected();
  return CI_flag & compliant & (ill | detected);
}

// An agent out of case isolation leaves any state but quarantine.
void leave_all_but_quarantine(Agent& a) {
  const bool hq = a.getIsolationState() == Isolation_States::HQ;
  a.setIsolationState(hq ? Isolation_States::HQ : Isolation_States::nil);
}

// The quarantine, distancing and school-closure rules for an agent not in case
// isolation, the first that applies: staying in quarantine, entering it from a
// household with a case in isolation, distancing, school closure.
void apply_second_rules(Agent& a, bool SD_flag, bool HQ_flag, bool SC_flag, IsolationCounts& n) {
  const Isolation_State iso = a.getIsolationState();
  const int compliance = a.getComplianceState();
  bool hq = HQ_flag & (iso == Isolation_States::HQ);
  if (HQ_flag && !hq) {  // the household is read only under quarantine
    hq = a.getHH().getCIinHousehold() &
         ((compliance == Compliance_States::SD_CI_HQ) | (compliance == Compliance_States::CI_HQ));
  }
  const bool sd = !hq & SD_flag & (compliance >= Compliance_States::SD) &
                  (compliance <= Compliance_States::SD_CI_HQ);
  const bool sc = !hq & !sd & SC_flag & (a.getSCState() != SC_States::SC_nil);
  n.hq += hq;
  n.sd += sd;
  n.sc += sc;
  // At most one rule applies: the sum picks its state, or keeps the agent's.
  const int next = hq * Isolation_States::HQ + sd * Isolation_States::SD + sc * Isolation_States::SC +
                   !(hq | sd | sc) * iso;
  a.setIsolationState(static_cast<Isolation_State>(next));
}

// The state leave_all_but_quarantine and apply_second_rules give an agent not
// entering case isolation, without counting it.
Isolation_State settled_state(const Agent& a, bool SD_flag, bool HQ_flag, bool SC_flag) {
  const bool held = a.getIsolationState() == Isolation_States::HQ;
  const int compliance = a.getComplianceState();
  bool hq = HQ_flag & held;
  // The household is read only for an agent who would comply.
  if (HQ_flag && !hq &&
      (compliance == Compliance_States::SD_CI_HQ || compliance == Compliance_States::CI_HQ)) {
    hq = a.getHH().getCIinHousehold();
  }
  if (hq) return Isolation_States::HQ;
  if (SD_flag && compliance >= Compliance_States::SD && compliance <= Compliance_States::SD_CI_HQ)
    return Isolation_States::SD;
  if (SC_flag && a.getSCState() != SC_States::SC_nil) return Isolation_States::SC;
  return held ? Isolation_States::HQ : Isolation_States::nil;
}

// Calls f on every listed agent, fetching records and then households a few
// places ahead: the lists are sparse, and each agent settled reads both.
template <typename F>
void for_each_fetched(const agent_map_type& agents, const std::vector<uint32_t>& ids, F f) {
  constexpr size_t kAhead = 16, kHouseholdAhead = 8;
  const Groups& groups = *Agent::groups_;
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

void update_Isolation_states_and_factors(agent_map_type& agents, const Parameters& p,
                                         RunStatistics& run, bool SD_flag, bool CI_flag,
                                         bool HQ_flag, bool SC_flag, IsolationSettings settings) {
  IsolationCounts n;
  if (CI_flag) {
    for (uint32_t id : InfectedRoster::current(agents)) {
      Agent& a = agents[id];
      if (enters_case_isolation(a, CI_flag)) {
        a.setIsolationState(Isolation_States::CI);
        a.getHH().setCIinHousehold(true);
        ++n.ci;
      }
    }
  }
  const bool work = settings == IsolationSettings::Work;
  const Agent::IsolationFactorTable work_factors(p.FoI_SD_work, p.FoI_CI_work, p.FoI_HQ_work,
                                                 p.FoI_SC_work);
  const Agent::IsolationFactorTable home_factors(p.FoI_SD_home, p.FoI_CI_home, p.FoI_HQ_home,
                                                 p.FoI_SC_home);
  const Agent::IsolationFactorTable community_factors(p.FoI_SD_community, p.FoI_CI_community,
                                                      p.FoI_HQ_community, p.FoI_SC_community);
  for (Agent& a : agents) {
    if (!enters_case_isolation(a, CI_flag)) {
      leave_all_but_quarantine(a);
      apply_second_rules(a, SD_flag, HQ_flag, SC_flag, n);
    }
    if (work) {
      a.setIsolationFactor_work(work_factors);
    } else {
      a.setIsolationFactor_home(home_factors);
      a.setIsolationFactor_community(community_factors);
    }
  }
  finish_update(n, run);
}

void update_Isolation_states(agent_map_type& agents, RunStatistics& run, bool SD_flag, bool CI_flag,
                             bool HQ_flag, bool SC_flag) {
  IsolationCounts n;
  // Every household's case-isolation flag must be complete before anyone is
  // tested for quarantine, hence two passes.
  for (Agent& a : agents) {
    leave_all_but_quarantine(a);
    if (enters_case_isolation(a, CI_flag)) {
      a.setIsolationState(Isolation_States::CI);
      a.getHH().setCIinHousehold(true);
      ++n.ci;
    }
  }
  for (Agent& a : agents) {
    if (a.getIsolationState() != Isolation_States::CI) apply_second_rules(a, SD_flag, HQ_flag, SC_flag, n);
  }
  finish_update(n, run);
}

void set_Isolation_Factors_home(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                double FoI_SC) {
  const Agent::IsolationFactorTable factors(FoI_SD, FoI_CI, FoI_HQ, FoI_SC);
  for (Agent& a : agents) a.setIsolationFactor_home(factors);
}

void set_Isolation_Factors_work(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                double FoI_SC) {
  const Agent::IsolationFactorTable factors(FoI_SD, FoI_CI, FoI_HQ, FoI_SC);
  for (Agent& a : agents) a.setIsolationFactor_work(factors);
}

void set_Isolation_Factors_community(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                     double FoI_SC) {
  const Agent::IsolationFactorTable factors(FoI_SD, FoI_CI, FoI_HQ, FoI_SC);
  for (Agent& a : agents) a.setIsolationFactor_community(factors);
}

void update_HQ(agent_map_type& agents, const Parameters& p) {
  for (Agent& a : agents) a.step_HQ(p.duration_HQ);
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

void IsolationTracker::update_all(agent_map_type& agents, const Parameters& p, RunStatistics& run,
                                  bool SD_flag, bool CI_flag, bool HQ_flag, bool SC_flag,
                                  IsolationSettings settings) {
  update_Isolation_states_and_factors(agents, p, run, SD_flag, CI_flag, HQ_flag, SC_flag, settings);
  started_ = true;
  SD_ = SD_flag, CI_ = CI_flag, HQ_ = HQ_flag, SC_ = SC_flag;
  counts_.fill(0);
  held_.clear();
  for (const Agent& a : agents) {
    const uint8_t s = static_cast<uint8_t>(a.getIsolationState());
    ++counts_[s];
    if (s == Isolation_States::CI || s == Isolation_States::HQ)
      held_.push_back(static_cast<uint32_t>(a.getID()));
  }
  recheck_.clear();
  // Members of households flagged before this walk were settled by it.
  flagged_.clear();
  const bool work = settings == IsolationSettings::Work;
  (work ? changed_work_ : changed_home_).clear();
  (work ? all_work_ : all_home_) = false;
  (work ? all_home_ : all_work_) = true;
  (work ? changed_home_ : changed_work_).clear();
}

void IsolationTracker::update(agent_map_type& agents, const Parameters& p, RunStatistics& run,
                              bool SD_flag, bool CI_flag, bool HQ_flag, bool SC_flag,
                              IsolationSettings settings) {
  if (!started_ || SD_flag != SD_ || CI_flag != CI_ || HQ_flag != HQ_ || SC_flag != SC_) {
    update_all(agents, p, run, SD_flag, CI_flag, HQ_flag, SC_flag, settings);
    return;
  }
  next_.clear();
  if (CI_flag) {
    for (const uint32_t id : InfectedRoster::current(agents)) {
      Agent& a = agents[id];
      if (!enters_case_isolation(a, CI_flag)) continue;
      set(a, id, Isolation_States::CI);
      Household& hh = a.getHH();
      if (!hh.getCIinHousehold()) {
        hh.setCIinHousehold(true);
        flagged_.push_back(a.getHHIndex());
      }
      next_.push_back(id);
    }
  }
  // Every household's flag is complete: the rest of the rules, for everyone
  // whose state they may change. An agent settled twice ends in the same state.
  const auto settle = [&](uint32_t id) {
    Agent& a = agents[id];
    if (enters_case_isolation(a, CI_flag)) return;
    const Isolation_State s = settled_state(a, SD_flag, HQ_flag, SC_flag);
    set(a, id, s);
    if (s == Isolation_States::HQ) next_.push_back(id);
  };
  for_each_fetched(agents, held_, settle);
  const Groups& groups = *Agent::groups_;
  for (const uint32_t hh : flagged_) {
    for (const uint32_t id : groups.households[hh].getAgentIdxs()) settle(id);
  }
  flagged_.clear();
  for_each_fetched(agents, recheck_, settle);
  recheck_.clear();
  std::sort(next_.begin(), next_.end());
  next_.erase(std::unique(next_.begin(), next_.end()), next_.end());
  held_.swap(next_);

  const auto rewrite = [&](bool& all, std::vector<uint32_t>& changed, auto set_factors) {
    if (all) {
      for (Agent& a : agents) set_factors(a);
    } else {
      for (const uint32_t id : changed) set_factors(agents[id]);
    }
    all = false;
    changed.clear();
  };
  if (settings == IsolationSettings::Work) {
    const Agent::IsolationFactorTable work(p.FoI_SD_work, p.FoI_CI_work, p.FoI_HQ_work,
                                           p.FoI_SC_work);
    rewrite(all_work_, changed_work_, [&](Agent& a) { a.setIsolationFactor_work(work); });
  } else {
    const Agent::IsolationFactorTable home(p.FoI_SD_home, p.FoI_CI_home, p.FoI_HQ_home,
                                           p.FoI_SC_home);
    const Agent::IsolationFactorTable community(p.FoI_SD_community, p.FoI_CI_community,
                                                p.FoI_HQ_community, p.FoI_SC_community);
    rewrite(all_home_, changed_home_, [&](Agent& a) {
      a.setIsolationFactor_home(home);
      a.setIsolationFactor_community(community);
    });
  }
  IsolationCounts n;
  n.ci = static_cast<int>(counts_[Isolation_States::CI]);
  n.hq = HQ_flag ? static_cast<int>(counts_[Isolation_States::HQ]) : 0;
  n.sd = static_cast<int>(counts_[Isolation_States::SD]);
  n.sc = static_cast<int>(counts_[Isolation_States::SC]);
  finish_update(n, run);
}

void IsolationTracker::update_HQ(agent_map_type& agents, const Parameters& p) {
  // A negative duration releases every agent, whatever its state: the next
  // update then walks them all.
  if (!started_ || p.duration_HQ < 0) {
    ::update_HQ(agents, p);
    started_ = false;
    return;
  }
  // With a duration of 0 or more only a quarantined agent's clock moves or
  // releases it, and every quarantined agent is held.
  for (const uint32_t id : held_) {
    Agent& a = agents[id];
    if (a.getIsolationState() != Isolation_States::HQ) continue;
    a.step_HQ(p.duration_HQ);
    if (a.getIsolationState() != Isolation_States::HQ) {
      const Isolation_State released = a.getIsolationState();
      a.setIsolationState(Isolation_States::HQ);
      set(a, id, released);
    }
  }
}
