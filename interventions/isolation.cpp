#include "interventions/isolation.h"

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
