#include "steps/steps.h"

#include "driver/parameters.h"
#include "driver/random.h"
#include "driver/statistics.h"

void updateAgentState(Agent& agent, double P, uint32_t agroup) {
  if (agent.isSusceptible()) {
    const AVState av = agent.getAVState();
    const double m_a = (av == AVStates::AV_prophylaxis || av == AVStates::AV_treatment) ? 1.0 - AVEs : 1.0;
    const VacState vac = agent.getVacState();
    const double m_v = vac == VacStates::vaccinated_priority  ? 1.0 - VEs_1
                       : vac == VacStates::vaccinated_general ? 1.0 - VEs_2
                                                              : 1.0;
    P = P * m_v * m_a;
    if (P > rng::uniform()) {
      agent.infect(AVEd, VEd_1, VEd_2);
      const int ag = agent.getAgeGroup();
      ++g_infected_incidence;
      ++g_ag_infection_incidence_map[ag];
      if (vac == VacStates::vaccinated_general) {
        ++g_infected_incidence_VACge;
        ++g_ag_infection_incidence_VACge_map[ag];
      } else if (vac == VacStates::vaccinated_priority) {
        ++g_infected_incidence_VACpr;
        ++g_ag_infection_incidence_VACpr_map[ag];
      }
      ++g_cumulative_infected_in_group.at(agroup);
    }
  } else if (agent.isInfected()) {
    const int ag = agent.getAgeGroup();
    if (agent.isNewIllness()) {
      ++g_illness_incidence;
      ++g_ag_illness_incidence_map[ag];
      agent.resetNewIllness();
    }
    if (agent.isNewlyDetected()) {
      const uint32_t s = agent.getSLAIndex();
      ++g_detected_incidence;
      ++g_ag_detection_incidence_map[ag];
      const VacState vac = agent.getVacState();
      if (vac == VacStates::vaccinated_general) {
        ++g_detected_incidence_VACge;
        ++g_ag_detection_incidence_VACge_map[ag];
      } else if (vac == VacStates::vaccinated_priority) {
        ++g_detected_incidence_VACpr;
        ++g_ag_detection_incidence_VACpr_map[ag];
      }
      ++g_sla_incidence_map[s];
      ++g_sla_attack_rate_map[s];
      ++g_ag_sla_incidence_map[ag][s];
      agent.resetNewDetection();
    }
  }
}

namespace {

void step_and_test(Agent& agent) {
  agent.step();
  if (agent.isIllnessDetected()) return;
  if (agent.isIll()) {
    agent.Illness_detection(Detection, Response_delay, TAP, GTAP);
  } else if (agent.isInfected()) {
    agent.Illness_detection(Detection_asymp, Response_delay, TAP, GTAP);
  }
}

void step_antiviral_course(Agent& agent) {
  const AVState av = agent.getAVState();
  if (av == AVStates::ExposedAV || av == AVStates::AV_prophylaxis || av == AVStates::AV_treatment) {
    AV_doses += agent.stepAV(Response_delay);
  }
}

void expose_daytime(Agent& agent, double work_factor) {
  if (agent.isStudent()) {
    updateAgentState(agent, agent.getDaytimeProbabilityOfInfection(2) * work_factor, MixingGroups::GroupClass);
    updateAgentState(agent, agent.getDaytimeProbabilityOfInfection(1) * work_factor, MixingGroups::GroupGrade);
    updateAgentState(agent, agent.getDaytimeProbabilityOfInfection(0) * work_factor, MixingGroups::GroupSchool);
  } else {
    updateAgentState(agent, agent.getDaytimeProbabilityOfInfection() * work_factor,
                     MixingGroups::GroupWorkplace);
  }
}

}  // namespace

void count_night_state(const Agent& agent) {
  if (agent.isRemoved()) {
    const uint32_t s = agent.getSLAIndex();
    ++g_number_removed;
    ++g_sla_number_removed_map[s];
    ++g_ag_sla_number_removed_map[agent.getAgeGroup()][s];
  } else if (agent.isInfected()) {
    const int ag = agent.getAgeGroup();
    ++g_infected_prevalence;
    ++g_ag_infection_prevalence_map[ag];
    if (agent.isIll()) {
      ++g_illness_prevalence;
      ++g_ag_illness_prevalence_map[ag];
    }
    if (agent.isIllnessDetected()) {
      const uint32_t s = agent.getSLAIndex();
      ++g_detected_prevalence;
      ++g_ag_detection_prevalence_map[ag];
      ++g_sla_prevalence_map[s];
      ++g_ag_sla_prevalence_map[ag][s];
    }
  }
}

// Course steps draw nothing and touch only the agent stepped, so they can follow
// the stepping of all the infected instead of each agent's own.
static void step_antiviral_courses(agent_map_type& agents) {
  if (!Agent::antiviral_courses_seen_) return;
  for (Agent& agent : agents) step_antiviral_course(agent);
}

void simulateDaytime(agent_map_type& agents) {
  for (uint32_t id : InfectedRoster::current(agents)) {
    Agent& agent = agents[id];
    step_and_test(agent);
    // A factor of 0 would multiply every accumulator by exactly 1.
    if (agent.isInfected()) agent.addToDaytimeProbabilityOfInfection(VEi_1, VEi_2, AVEi);
  }
  step_antiviral_courses(agents);
  for (Agent& agent : agents) expose_daytime(agent, 1.0);
}

void simulateNighttime(agent_map_type& agents) {
  for (uint32_t id : InfectedRoster::current(agents)) {
    Agent& agent = agents[id];
    agent.step();
    if (agent.isInfected()) agent.addToNighttimeProbabilityOfInfection(VEi_1, VEi_2, AVEi);
  }
  for (Agent& agent : agents) {
    updateAgentState(agent, agent.getHouseholdProbabilityOfInfection(), MixingGroups::GroupHousehold);
    updateAgentState(agent, agent.getHouseholdClusterProbabilityOfInfection(),
                     MixingGroups::GroupHouseholdCluster);
    updateAgentState(agent, agent.getNeighbourhoodProbabilityOfInfection(), MixingGroups::GroupNeighbourhood);
    updateAgentState(agent, agent.getCommunityProbabilityOfInfection(), MixingGroups::GroupCommunity);
    count_night_state(agent);
  }
}

void simulateDaytimeWeekend(agent_map_type& agents) { step_and_detect(agents, false); }

void step_and_detect(agent_map_type& agents, bool step_antivirals) {
  for (uint32_t id : InfectedRoster::current(agents)) step_and_test(agents[id]);
  if (step_antivirals) step_antiviral_courses(agents);
}

void step_without_detection(agent_map_type& agents) {
  for (uint32_t id : InfectedRoster::current(agents)) agents[id].step();
}

void simulateDaytime_SD(agent_map_type& agents) {
  for (uint32_t id : InfectedRoster::current(agents)) {
    Agent& agent = agents[id];
    if (agent.isInfected()) agent.addToDaytimeProbabilityOfInfection_SD(VEi_1, VEi_2, AVEi);
  }
  for (Agent& agent : agents) expose_daytime(agent, agent.getIsolationFactor_work());
}

void simulateNighttime_SD(agent_map_type& agents) {
  for (uint32_t id : InfectedRoster::current(agents)) {
    Agent& agent = agents[id];
    if (agent.isInfected()) agent.addToNighttimeProbabilityOfInfection_SD(VEi_1, VEi_2, AVEi);
  }
  for (Agent& agent : agents) {
    const double home = agent.getIsolationFactor_home();
    const double community = agent.getIsolationFactor_community();
    updateAgentState(agent, agent.getHouseholdProbabilityOfInfection() * home, MixingGroups::GroupHousehold);
    updateAgentState(agent, agent.getHouseholdClusterProbabilityOfInfection() * community,
                     MixingGroups::GroupHouseholdCluster);
    updateAgentState(agent, agent.getNeighbourhoodProbabilityOfInfection() * community,
                     MixingGroups::GroupNeighbourhood);
    updateAgentState(agent, agent.getCommunityProbabilityOfInfection() * community,
                     MixingGroups::GroupCommunity);
    count_night_state(agent);
  }
}

void simulateDaytimeWeekend_SD(agent_map_type& agents) {
  for (uint32_t id : InfectedRoster::current(agents)) {
    Agent& agent = agents[id];
    if (agent.isInfected()) agent.addToNighttimeProbabilityOfInfection_SD(VEi_1, VEi_2, AVEi);
  }
}
