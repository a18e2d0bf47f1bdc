#include "steps/steps.h"

#include <vector>

#include "base/parameters.h"
#include "base/random.h"
#include "model/statistics.h"

namespace {

inline double susceptibility_av(const Agent& agent) {
  const AVState av = agent.getAVState();
  return (av == AVStates::AV_prophylaxis || av == AVStates::AV_treatment) ? 1.0 - AVEs : 1.0;
}

inline double susceptibility_vac(const Agent& agent) {
  const VacState vac = agent.getVacState();
  return vac == VacStates::vaccinated_priority  ? 1.0 - VEs_1
         : vac == VacStates::vaccinated_general ? 1.0 - VEs_2
                                                : 1.0;
}

// The infection of a susceptible agent through group `agroup`, and its counts.
// Rare next to the draws that precede it, so kept out of the passes' loops.
[[gnu::noinline]] void infect_counted(Agent& agent, uint32_t agroup, Statistics& stats) {
  agent.infect(AVEd, VEd_1, VEd_2);
  const int ag = agent.getAgeGroup();
  ++stats.day.infected_incidence;
  ++stats.day.ag_infection_incidence[ag];
  const VacState vac = agent.getVacState();
  if (vac == VacStates::vaccinated_general) {
    ++stats.day.infected_incidence_VACge;
    ++stats.day.ag_infection_incidence_VACge[ag];
  } else if (vac == VacStates::vaccinated_priority) {
    ++stats.day.infected_incidence_VACpr;
    ++stats.day.ag_infection_incidence_VACpr[ag];
  }
  ++stats.run.cumulative_infected_in_group.at(agroup);
  ++stats.day.sla_infection_incidence[agent.getSLAIndex()];
}

// New illnesses and detections of an infected agent are counted once.
[[gnu::noinline]] void count_new_events_of(Agent& agent, Statistics& stats) {
  const int ag = agent.getAgeGroup();
  if (agent.isNewIllness()) {
    ++stats.day.illness_incidence;
    ++stats.day.ag_illness_incidence[ag];
    agent.resetNewIllness();
  }
  if (agent.isNewlyDetected()) {
    const uint32_t s = agent.getSLAIndex();
    ++stats.day.detected_incidence;
    ++stats.day.ag_detection_incidence[ag];
    const VacState vac = agent.getVacState();
    if (vac == VacStates::vaccinated_general) {
      ++stats.day.detected_incidence_VACge;
      ++stats.day.ag_detection_incidence_VACge[ag];
    } else if (vac == VacStates::vaccinated_priority) {
      ++stats.day.detected_incidence_VACpr;
      ++stats.day.ag_detection_incidence_VACpr[ag];
    }
    ++stats.day.sla_incidence[s];
    ++stats.run.sla_attack_rate[s];
    ++stats.day.ag_sla_incidence[ag][s];
    agent.resetNewDetection();
  }
}

// The passes call this for every infected agent; most have nothing new.
[[gnu::always_inline]] inline void count_new_events(Agent& agent, Statistics& stats) {
  if (agent.isNewIllness() || agent.isNewlyDetected()) count_new_events_of(agent, stats);
}

// One draw for a susceptible agent against probability P, inside a pass that
// holds the stream's position; true when infected.
[[gnu::always_inline]] inline bool draw_infection(Agent& agent, double P, double m_v, double m_a,
                                                  uint32_t agroup, rng::StreamCursor& draws,
                                                  Statistics& stats) {
  P = P * m_v * m_a;
  if (draws.chance(P)) {
    draws.lend([&] { infect_counted(agent, agroup, stats); });  // the infection draws its course
    return true;
  }
  return false;
}

}  // namespace

void updateAgentState(Agent& agent, double P, uint32_t agroup, Statistics& stats) {
  if (agent.isSusceptible()) {
    rng::StreamCursor draws;
    draw_infection(agent, P, susceptibility_vac(agent), susceptibility_av(agent), agroup, draws,
                   stats);
  } else if (agent.isInfected()) {
    count_new_events(agent, stats);
  }
}

namespace {

void step_and_test(Agent& agent) {
  if (!agent.isInfected()) return;
  agent.step();
  if (agent.isIllnessDetected()) return;
  if (agent.isIll()) {
    agent.Illness_detection(Detection, Response_delay, TAP, GTAP);
  } else if (agent.isInfected()) {
    agent.Illness_detection(Detection_asymp, Response_delay, TAP, GTAP);
  }
}

void step_antiviral_course(Agent& agent, DailyStatistics& day) {
  const AVState av = agent.getAVState();
  if (av == AVStates::ExposedAV || av == AVStates::AV_prophylaxis || av == AVStates::AV_treatment) {
    day.AV_doses += agent.stepAV(Response_delay);
  }
}

// The joint probabilities of the working groups, copied densely before a daytime
// exposure pass: the pass reads one of them per susceptible agent at random
// places, and a million doubles stay in the cache where the group records do not.
struct DaytimeJoints {
  std::vector<double> work, schools, grades, classes;

  void fill(const Groups& g) {
    copy(g.working_groups, work);
    copy(g.schools, schools);
    copy(g.grades, grades);
    copy(g.classes, classes);
  }

 private:
  static void copy(const wg_map_type& map, std::vector<double>& out) {
    out.resize(map.size());
    for (size_t i = 0; i < map.size(); ++i) out[i] = map[i].getProbabilityOfTransmission();
  }
};

// Refills the copy from the accumulators as they stand after the walk of the infected.
const DaytimeJoints& fill_daytime_joints(const Groups& g) {
  static thread_local DaytimeJoints joints;  // each thread's run its own
  joints.fill(g);
  return joints;
}

// The daytime exposures of one agent: a student's class, grade and school drawn
// separately, anyone else's working groups as one product. The accumulators do
// not change during the exposure pass, so each probability is read only when a
// draw needs it; an agent infected by its first draw makes no further draw.
[[gnu::always_inline]] inline void expose_daytime(Agent& agent, double work_factor,
                                                  const DaytimeJoints& j, rng::StreamCursor& draws,
                                                  Statistics& stats) {
  if (agent.isSusceptible()) {
    const double m_v = susceptibility_vac(agent), m_a = susceptibility_av(agent);
    const uint32_t n = agent.getNumWGs();
    if (agent.isStudent()) {
      const double cls = 1.0 - j.classes[agent.getWGIndex(2)];
      if (draw_infection(agent, cls * work_factor, m_v, m_a, MixingGroups::GroupClass, draws,
                         stats))
        return;
      const double grade = 1.0 - j.grades[agent.getWGIndex(1)];
      if (draw_infection(agent, grade * work_factor, m_v, m_a, MixingGroups::GroupGrade, draws,
                         stats))
        return;
      const double school = 1.0 - j.schools[agent.getWGIndex(0)];
      draw_infection(agent, school * work_factor, m_v, m_a, MixingGroups::GroupSchool, draws,
                     stats);
      return;
    }
    double P = 0.0;
    if (n > 0) {
      double escape = 1.0;
      escape *= agent.firstWGIsSchool() ? j.schools[agent.getWGIndex(0)] : j.work[agent.getWGIndex(0)];
      if (n > 1) escape *= j.grades[agent.getWGIndex(1)];
      if (n > 2) escape *= j.classes[agent.getWGIndex(2)];
      P = 1.0 - escape;
    }
    draw_infection(agent, P * work_factor, m_v, m_a, MixingGroups::GroupWorkplace, draws, stats);
  } else if (agent.isInfected()) {
    count_new_events(agent, stats);
  }
}

// The nighttime exposures of one agent, in the order household, cluster,
// neighbourhood, community, then its end-of-day state count.
[[gnu::always_inline]] inline void expose_nighttime(Agent& agent, double home, double community,
                                                    const Groups& g, rng::StreamCursor& draws,
                                                    Statistics& stats) {
  if (agent.isSusceptible()) {
    const double m_v = susceptibility_vac(agent), m_a = susceptibility_av(agent);
    const Household& household = g.households[agent.getHHIndex()];
    const double hh = 1.0 - household.getProbabilityOfTransmission();
    if (!draw_infection(agent, hh * home, m_v, m_a, MixingGroups::GroupHousehold, draws, stats)) {
      const HouseholdCluster& cluster = g.household_clusters[household.getHC()];
      const double hc = 1.0 - cluster.getProbabilityOfTransmission(agent.isAdult());
      if (!draw_infection(agent, hc * community, m_v, m_a, MixingGroups::GroupHouseholdCluster,
                          draws, stats)) {
        const double cd = 1.0 - g.census_districts[cluster.getCD()].getProbabilityOfTransmission();
        if (!draw_infection(agent, cd * community, m_v, m_a, MixingGroups::GroupNeighbourhood,
                            draws, stats)) {
          const double sla =
              1.0 - g.statistical_local_areas[agent.getSLAIndex()].getProbabilityOfTransmission();
          draw_infection(agent, sla * community, m_v, m_a, MixingGroups::GroupCommunity, draws,
                         stats);
        }
      }
    }
  } else if (agent.isInfected()) {
    count_new_events(agent, stats);
  }
}

template <typename WorkFactor>
void expose_all_daytime(agent_map_type& agents, const DaytimeJoints& j, WorkFactor work_factor,
                        Statistics& stats) {
  rng::StreamCursor draws;
  for (Agent& agent : agents) expose_daytime(agent, work_factor(agent), j, draws, stats);
}

}  // namespace

void count_night_state(const Agent& agent, DailyStatistics& day) {
  if (agent.isRemoved()) {
    const uint32_t s = agent.getSLAIndex();
    ++day.number_removed;
    ++day.sla_number_removed[s];
    ++day.ag_sla_number_removed[agent.getAgeGroup()][s];
  } else if (agent.isInfected()) {
    const int ag = agent.getAgeGroup();
    ++day.infected_prevalence;
    ++day.ag_infection_prevalence[ag];
    ++day.sla_infected_prevalence[agent.getSLAIndex()];
    if (agent.isIll()) {
      ++day.illness_prevalence;
      ++day.ag_illness_prevalence[ag];
    }
    if (agent.isIllnessDetected()) {
      const uint32_t s = agent.getSLAIndex();
      ++day.detected_prevalence;
      ++day.ag_detection_prevalence[ag];
      ++day.sla_prevalence[s];
      ++day.ag_sla_prevalence[ag][s];
    }
  }
}

namespace {

// Susceptible agents, the most of every pass, count nowhere.
[[gnu::always_inline]] inline void count_night(const Agent& agent, DailyStatistics& day) {
  if (!agent.isSusceptible()) count_night_state(agent, day);
}

}  // namespace

// Calls f on every listed agent in order, fetching agents a few places ahead:
// the list is sparse, so the hardware cannot guess the next agent. Agents that
// are not infected after f (f does nothing to them before) leave the list here,
// while their records are at hand.
// The nighttime walks also fetch each agent's cluster, once its household is in.
template <bool kWithCluster = false, typename F>
void for_each_infected(agent_map_type& agents, F f) {
  std::vector<uint32_t>& ids = InfectedRoster::current(agents);
  constexpr size_t kAhead = 16, kGroupsAhead = 8, kClusterAhead = 4;
  const size_t n = ids.size();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) Agent::prefetch(agents[ids[i + kAhead]], ids[i + kAhead]);
    if (i + kGroupsAhead < n) agents[ids[i + kGroupsAhead]].prefetchGroups();
    if (kWithCluster && i + kClusterAhead < n) agents[ids[i + kClusterAhead]].prefetchCluster();
    const uint32_t id = ids[i];
    Agent& agent = agents[id];
    f(agent);
    if (agent.isInfected()) ids[kept++] = id;
  }
  ids.resize(kept);
}

// Course steps draw nothing and touch only the agent stepped, so they can follow
// the stepping of all the infected instead of each agent's own.
static void step_antiviral_courses(agent_map_type& agents, DailyStatistics& day) {
  std::vector<uint32_t>& ids = AntiviralCourses::current(agents);
  constexpr size_t kAhead = 16;  // the list is sparse: fetch the records ahead
  const size_t n = ids.size();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) Agent::prefetch(agents[ids[i + kAhead]], ids[i + kAhead]);
    const uint32_t id = ids[i];
    Agent& agent = agents[id];
    step_antiviral_course(agent, day);
    const AVState av = agent.getAVState();
    if (av == AVStates::ExposedAV || av == AVStates::AV_prophylaxis || av == AVStates::AV_treatment)
      ids[kept++] = id;
  }
  ids.resize(kept);
}

void simulateDaytime(agent_map_type& agents, Statistics& stats) {
  for_each_infected(agents, [](Agent& agent) {
    step_and_test(agent);
    // A factor of 0 would multiply every accumulator by exactly 1.
    if (agent.isInfected()) agent.addToDaytimeProbabilityOfInfection(VEi_1, VEi_2, AVEi);
  });
  step_antiviral_courses(agents, stats.day);
  const Groups& g = *Agent::groups_;
  expose_all_daytime(
      agents, fill_daytime_joints(g), [](const Agent&) { return 1.0; }, stats);
}

void simulateNighttime(agent_map_type& agents, Statistics& stats) {
  for_each_infected<true>(agents, [](Agent& agent) {
    agent.step();  // a no-op unless infected
    if (agent.isInfected()) agent.addToNighttimeProbabilityOfInfection(VEi_1, VEi_2, AVEi);
  });
  const Groups& g = *Agent::groups_;
  rng::StreamCursor draws;
  for (Agent& agent : agents) {
    expose_nighttime(agent, 1.0, 1.0, g, draws, stats);
    count_night(agent, stats.day);
  }
}

void simulateDaytimeWeekend(agent_map_type& agents, Statistics& stats) {
  step_and_detect(agents, stats, false);
}

void step_and_detect(agent_map_type& agents, Statistics& stats, bool step_antivirals) {
  for_each_infected(agents, [](Agent& agent) { step_and_test(agent); });
  if (step_antivirals) step_antiviral_courses(agents, stats.day);
}

void step_without_detection(agent_map_type& agents) {
  for_each_infected(agents, [](Agent& agent) { agent.step(); });  // a no-op unless infected
}

void simulateDaytime_SD(agent_map_type& agents, Statistics& stats) {
  for_each_infected(agents, [](Agent& agent) {
    if (agent.isInfected()) agent.addToDaytimeProbabilityOfInfection_SD(VEi_1, VEi_2, AVEi);
  });
  const Groups& g = *Agent::groups_;
  expose_all_daytime(
      agents, fill_daytime_joints(g),
      [](const Agent& agent) { return static_cast<double>(agent.getIsolationFactor_work()); },
      stats);
}

void simulateNighttime_SD(agent_map_type& agents, Statistics& stats) {
  for_each_infected<true>(agents, [](Agent& agent) {
    if (agent.isInfected()) agent.addToNighttimeProbabilityOfInfection_SD(VEi_1, VEi_2, AVEi);
  });
  const Groups& g = *Agent::groups_;
  rng::StreamCursor draws;
  for (Agent& agent : agents) {
    expose_nighttime(agent, agent.getIsolationFactor_home(), agent.getIsolationFactor_community(),
                     g, draws, stats);
    count_night(agent, stats.day);
  }
}

void simulateDaytimeWeekend_SD(agent_map_type& agents) {
  for_each_infected<true>(agents, [](Agent& agent) {
    if (agent.isInfected()) agent.addToNighttimeProbabilityOfInfection_SD(VEi_1, VEi_2, AVEi);
  });
}
