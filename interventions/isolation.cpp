#include "interventions/isolation.h"

#include <iostream>

#include "driver/parameters.h"
#include "driver/statistics.h"


namespace {

struct IsolationCounts {
  int ci = 0, hq = 0, sd = 0, sc = 0;
};

bool enters_case_isolation(const Agent& a, bool CI_flag) {
  return CI_flag && a.getComplianceState() > 1 && (a.isIll() || a.isIllnessDetected());
}

// The quarantine, distancing and school-closure rules for an agent not in case isolation.
void apply_second_rules(Agent& a, bool SD_flag, bool HQ_flag, bool SC_flag, IsolationCounts& n) {
  const Isolation_State iso = a.getIsolationState();
  const int compliance = a.getComplianceState();
  if (HQ_flag) {
    if (iso == Isolation_States::HQ) {
      ++n.hq;
      return;
    }
    if (a.getHH().getCIinHousehold() &&
        (compliance == Compliance_States::SD_CI_HQ || compliance == Compliance_States::CI_HQ)) {
      a.setIsolationState(Isolation_States::HQ);
      ++n.hq;
      return;
    }
  }
  if (SD_flag && compliance >= Compliance_States::SD && compliance <= Compliance_States::SD_CI_HQ) {
    a.setIsolationState(Isolation_States::SD);
    ++n.sd;
    return;
  }
  if (SC_flag && a.getSCState() != SC_States::SC_nil) {
    a.setIsolationState(Isolation_States::SC);
    ++n.sc;
  }
}

void finish_update(const IsolationCounts& n) {
  g_HQ_agents = n.hq;
  g_CI_agents = n.ci;
  std::cout << "\t" << " CI count: " << n.ci << "," << "\t" << " HQ count: " << n.hq << "," << "\t"
            << " SD count: " << n.sd << "," << "\t" << " SC count: " << n.sc << "\n";
}

}  // namespace

void update_Isolation_states_and_factors(agent_map_type& agents, bool SD_flag, bool CI_flag, bool HQ_flag,
                                         bool SC_flag, IsolationSettings settings) {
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
  for (Agent& a : agents) {
    if (!enters_case_isolation(a, CI_flag)) {
      if (a.getIsolationState() != Isolation_States::HQ) a.setIsolationState(Isolation_States::nil);
      apply_second_rules(a, SD_flag, HQ_flag, SC_flag, n);
    }
    if (work) {
      a.setIsolationFactor_work(FoI_SD_work, FoI_CI_work, FoI_HQ_work, FoI_SC_work);
    } else {
      a.setIsolationFactor_home(FoI_SD_home, FoI_CI_home, FoI_HQ_home, FoI_SC_home);
      a.setIsolationFactor_community(FoI_SD_community, FoI_CI_community, FoI_HQ_community, FoI_SC_community);
    }
  }
  finish_update(n);
}

void update_Isolation_states(agent_map_type& agents, bool SD_flag, bool CI_flag, bool HQ_flag, bool SC_flag) {
  IsolationCounts n;
  // Every household's case-isolation flag must be complete before anyone is
  // tested for quarantine, hence two passes.
  for (Agent& a : agents) {
    if (a.getIsolationState() != Isolation_States::HQ) a.setIsolationState(Isolation_States::nil);
    if (enters_case_isolation(a, CI_flag)) {
      a.setIsolationState(Isolation_States::CI);
      a.getHH().setCIinHousehold(true);
      ++n.ci;
    }
  }
  for (Agent& a : agents) {
    if (a.getIsolationState() != Isolation_States::CI) apply_second_rules(a, SD_flag, HQ_flag, SC_flag, n);
  }
  finish_update(n);
}

void set_Isolation_Factors_home(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                double FoI_SC) {
  for (Agent& a : agents) a.setIsolationFactor_home(FoI_SD, FoI_CI, FoI_HQ, FoI_SC);
}

void set_Isolation_Factors_work(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                double FoI_SC) {
  for (Agent& a : agents) a.setIsolationFactor_work(FoI_SD, FoI_CI, FoI_HQ, FoI_SC);
}

void set_Isolation_Factors_community(agent_map_type& agents, double FoI_SD, double FoI_CI, double FoI_HQ,
                                     double FoI_SC) {
  for (Agent& a : agents) a.setIsolationFactor_community(FoI_SD, FoI_CI, FoI_HQ, FoI_SC);
}

void update_HQ(agent_map_type& agents) {
  for (Agent& a : agents) a.step_HQ(duration_HQ);
}
