/*
 * Draws agent by agent who complies with each measure, so the order of calls and of agents decides
 * who gets which random number; quarantine reads the case isolation states and must be assigned
 * after them.
 */
#include "interventions/compliance.h"

#include <iostream>

#include "base/log.h"
#include "base/random.h"

void assign_SD_compliance(agent_map_type& agents, double rate) {
  uint64_t count = 0;
  for (Agent& a : agents) {
    if (rng::chance(rate)) {
      // An agent who fails the draw keeps the state it had: nothing is reset here.
      a.setSDState(SD_States::SD_compliant);
      ++count;
    }
  }
  runlog::out() << " ***** SD compliance assigned to " << count
                << " agents by assign_SD_compliance()" << std::endl;
}

void assign_CI_compliance(agent_map_type& agents, double rate) {
  uint64_t count = 0;
  for (Agent& a : agents) {
    if (rng::chance(rate)) {
      a.setCIState(CI_States::CI_compliant);
      ++count;
    }
  }
  runlog::out() << " ***** CI compliance assigned to " << count
                << " agents by assign_CI_compliance()" << std::endl;
}

void assign_HQ_compliance(agent_map_type& agents, double rate) {
  uint64_t count = 0;
  for (Agent& a : agents) {
    // Drawn before the test, so that the numbers later agents get do not depend on who complies
    // with case isolation.
    const double u = rng::uniform();
    // At a rate of 0.5 a draw of 0.3 passes and one of exactly 0.5 does not.
    if (a.getCIState() == CI_States::CI_compliant && rate > u) {
      a.setHQState(HQ_States::HQ_compliant);
      ++count;
    }
  }
  runlog::out() << "***** HQ compliance assigned to " << count
                << " agents by assign_HQ_compliance()" << std::endl;
}

void set_Compliance_states_all(agent_map_type& agents) {
  for (Agent& a : agents) a.eval_Compliance_state();
}
