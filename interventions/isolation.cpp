#include "interventions/isolation.h"

#include <iostream>

#include "driver/parameters.h"
#include "driver/statistics.h"

void update_Isolation_states(agent_map_type& agents, bool SD_flag, bool CI_flag, bool HQ_flag, bool SC_flag) {
  int ci = 0, hq = 0, sd = 0, sc = 0;
  // Every household's case-isolation flag must be complete before anyone is
  // tested for quarantine, hence two passes.
  for (Agent& a : agents) {
    if (a.getIsolationState() != Isolation_States::HQ) a.setIsolationState(Isolation_States::nil);
    if (CI_flag && a.getComplianceState() > 1 && (a.isIll() || a.isIllnessDetected())) {
      a.setIsolationState(Isolation_States::CI);
      a.getHH().setCIinHousehold(true);
      ++ci;
    }
  }
  for (Agent& a : agents) {
    const Isolation_State iso = a.getIsolationState();
    if (iso == Isolation_States::CI) continue;
    const int compliance = a.getComplianceState();
    if (HQ_flag) {
      if (iso == Isolation_States::HQ) {
        ++hq;
        continue;
      }
      if (a.getHH().getCIinHousehold() &&
          (compliance == Compliance_States::SD_CI_HQ || compliance == Compliance_States::CI_HQ)) {
        a.setIsolationState(Isolation_States::HQ);
        ++hq;
        continue;
      }
    }
    if (SD_flag && compliance >= Compliance_States::SD && compliance <= Compliance_States::SD_CI_HQ) {
      a.setIsolationState(Isolation_States::SD);
      ++sd;
      continue;
    }
    if (SC_flag && a.getSCState() != SC_States::SC_nil) {
      a.setIsolationState(Isolation_States::SC);
      ++sc;
    }
  }
  g_HQ_agents = hq;
  g_CI_agents = ci;
  std::cout << "\t" << " CI count: " << ci << "," << "\t" << " HQ count: " << hq << "," << "\t"
            << " SD count: " << sd << "," << "\t" << " SC count: " << sc << "\n";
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
