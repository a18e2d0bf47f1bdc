#include "steps/steps.h"

#include <emmintrin.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "base/parameters.h"
#include "base/random.h"
#include "model/statistics.h"
#include "steps/parallel_passes.h"
#include "steps/transmissions.h"

namespace {

inline double susceptibility_av(const Agent& agent, const Parameters& p) {
  const AVState av = agent.getAVState();
  return (av == AVStates::AV_prophylaxis || av == AVStates::AV_treatment) ? 1.0 - p.AVEs : 1.0;
}

inline double susceptibility_vac(const Agent& agent, const Parameters& p) {
  const VacState vac = agent.getVacState();
  return vac == VacStates::vaccinated_priority  ? 1.0 - p.VEs_1
         : vac == VacStates::vaccinated_general ? 1.0 - p.VEs_2
                                                : 1.0;
}

// The infection of a susceptible agent through group `agroup`, and its counts.
// Rare next to the draws that precede it, so kept out of the passes' loops.
[[gnu::noinline]] void infect_counted(Agent& agent, const Parameters& p, uint32_t agroup,
                                      Statistics& stats, TransmissionRecord* record) {
  agent.infect(p.disease());
  count_new_infection(agent, stats, agroup);
  if (record != nullptr) record->note(static_cast<uint32_t>(agent.getID()), agroup);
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
[[gnu::always_inline]] inline bool draw_infection(Agent& agent, const Parameters& p, double P,
                                                  double m_v, double m_a, uint32_t agroup,
                                                  rng::StreamCursor& draws, Statistics& stats,
                                                  TransmissionRecord* record) {
  P = P * m_v * m_a;
  if (draws.chance(P)) {
    // The infection draws its course.
    draws.lend([&] { infect_counted(agent, p, agroup, stats, record); });
    return true;
  }
  return false;
}

}  // namespace

void updateAgentState(Agent& agent, const Parameters& p, double P, uint32_t agroup,
                      Statistics& stats, TransmissionRecord* record) {
  if (agent.isSusceptible()) {
    rng::StreamCursor draws;
    draw_infection(agent, p, P, susceptibility_vac(agent, p), susceptibility_av(agent, p), agroup,
                   draws, stats, record);
  } else if (agent.isInfected()) {
    count_new_events(agent, stats);
  }
}

namespace {

// Inlined into the walks of the infected, which call it for each. The offer is
// made once a walk and passed by reference: made at each call, it would be
// loaded and stored before every draw.
[[gnu::always_inline]] inline void step_and_test(Agent& agent, const Parameters& p,
                                                 const AntiviralOffer& offer) {
  if (!agent.isInfected()) return;
  agent.step();
  if (agent.isIllnessDetected()) return;
  if (agent.isIll()) {
    agent.Illness_detection(p.Detection, offer);
  } else if (agent.isInfected()) {
    agent.Illness_detection(p.Detection_asymp, offer);
  }
}

// Refills the run's copy from the accumulators as they stand after the walk of the infected.
const DaytimeJoints& fill_daytime_joints(const Groups& g) {
  DaytimeJoints& joints = Agent::stores().daytime_joints;
  joints.fill(g);
  return joints;
}

// The daytime exposures of one agent: a student's class, grade and school drawn
// separately, anyone else's working groups as one product. The accumulators do
// not change during the exposure pass, so each probability is read only when a
// draw needs it; an agent infected by its first draw makes no further draw.
[[gnu::always_inline]] inline void expose_daytime(Agent& agent, const Parameters& p,
                                                  double work_factor, const DaytimeJoints& j,
                                                  rng::StreamCursor& draws, Statistics& stats,
                                                  TransmissionRecord* record) {
  if (agent.isSusceptible()) {
    const double m_v = susceptibility_vac(agent, p), m_a = susceptibility_av(agent, p);
    const uint32_t n = agent.getNumWGs();
    if (agent.isStudent()) {
      const double cls = 1.0 - j.classes[agent.getWGIndex(2)];
      if (draw_infection(agent, p, cls * work_factor, m_v, m_a, MixingGroups::GroupClass, draws,
                         stats, record))
        return;
      const double grade = 1.0 - j.grades[agent.getWGIndex(1)];
      if (draw_infection(agent, p, grade * work_factor, m_v, m_a, MixingGroups::GroupGrade, draws,
                         stats, record))
        return;
      const double school = 1.0 - j.schools[agent.getWGIndex(0)];
      draw_infection(agent, p, school * work_factor, m_v, m_a, MixingGroups::GroupSchool, draws,
                     stats, record);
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
    draw_infection(agent, p, P * work_factor, m_v, m_a, MixingGroups::GroupWorkplace, draws, stats,
                   record);
  } else if (agent.isInfected()) {
    count_new_events(agent, stats);
  }
}

// Calls f(lo, hi) over the whole of 0 .. n at once, or over ranges of it on a pool.
constexpr auto kAtOnce = [](size_t n, auto f) { f(size_t{0}, n); };
auto on_pool(parallel::PassPool& pool) {
  return [&pool](size_t n, auto f) {
    pool.ranges(n, [&](size_t lo, size_t hi, uint32_t) { f(lo, hi); });
  };
}

// Every working group's limit, from the joints just copied, the four kinds as
// one index range.
// With a factor that is a number, also the limits of the agents distanced by
// it (ExposureLimits::Distanced).
template <typename Ranges>
const ExposureLimits& make_daytime_limits(const DaytimeJoints& j, Ranges ranges,
                                          double factor = ExposureLimits::Distanced().factor) {
  ExposureLimits& limits = Agent::stores().exposure_limits;
  ExposureLimits::Distanced& distanced = limits.distanced;
  const bool scaled = !std::isnan(factor);
  distanced.factor = factor;
  const std::vector<double>* const in[4] = {&j.work, &j.schools, &j.grades, &j.classes};
  std::vector<uint32_t>* const out[4] = {&limits.work, &limits.schools, &limits.grades,
                                         &limits.classes};
  std::vector<uint32_t>* const out_scaled[4] = {&distanced.work, &distanced.schools,
                                                &distanced.grades, &distanced.classes};
  size_t at[5] = {0};
  for (size_t k = 0; k < 4; ++k) {
    out[k]->resize(in[k]->size());
    if (scaled) out_scaled[k]->resize(in[k]->size());
    at[k + 1] = at[k] + in[k]->size();
  }
  ranges(at[4], [&](size_t lo, size_t hi) {
    for (size_t k = 0; k < 4; ++k) {
      // This kind's part of lo .. hi, as indices into its own vectors (which
      // may be empty: a region without schools).
      const size_t from = std::max(lo, at[k]), to = std::min(hi, at[k + 1]);
      if (from >= to) continue;
      const double* joint = in[k]->data();
      uint32_t* limit = out[k]->data();
      for (size_t i = from - at[k]; i < to - at[k]; ++i)
        limit[i] = parallel::limit_of(1.0 - joint[i]);
      if (!scaled) continue;
      uint32_t* limit_scaled = out_scaled[k]->data();
      for (size_t i = from - at[k]; i < to - at[k]; ++i)
        limit_scaled[i] = parallel::limit_of((1.0 - joint[i]) * factor);
    }
  });
  return limits;
}

[[gnu::noinline]] const ExposureLimits& fill_daytime_limits(const DaytimeJoints& j) {
  return make_daytime_limits(j, kAtOnce);
}

// The same limits made on the pool, each range of the groups on one thread.
const ExposureLimits& fill_daytime_limits_on(parallel::PassPool& pool, const DaytimeJoints& j,
                                             double distanced) {
  return make_daytime_limits(j, on_pool(pool), distanced);
}

constexpr uint32_t kStudentGroups[3] = {MixingGroups::GroupClass, MixingGroups::GroupGrade,
                                        MixingGroups::GroupSchool};

// With every multiplier exactly 1 (x * 1.0 == x for every double) a draw's
// probability is its group's, so such an agent draws against the groups'
// limits. A non-student in more than one working group, whose probability is
// a product, and everyone else take expose_daytime's expressions.
template <typename WorkFactor>
[[gnu::noinline]] void expose_all_daytime(agent_map_type& agents, const Parameters& p,
                                          const DaytimeJoints& j, WorkFactor work_factor,
                                          Statistics& stats, TransmissionRecord* record) {
  const ExposureLimits& limits = fill_daytime_limits(j);
  const uint32_t* work = limits.work.data();
  const uint32_t* schools = limits.schools.data();
  const uint32_t* grades = limits.grades.data();
  const uint32_t* classes = limits.classes.data();
  rng::StreamCursor draws;
  for (Agent& agent : agents) {
    if (agent.isSusceptibleUnprotected() && work_factor(agent) == 1.0) {
      if (agent.isStudent()) {
        const uint32_t limit[3] = {classes[agent.getWGIndex(2)], grades[agent.getWGIndex(1)],
                                   schools[agent.getWGIndex(0)]};
        // The fourth lane's limit 0 never hits.
        if (draws.none_below<3>(_mm_add_epi32(_mm_set_epi32(0, static_cast<int>(limit[2]),
                                                            static_cast<int>(limit[1]),
                                                            static_cast<int>(limit[0])),
                                              _mm_set1_epi32(-1)))) {
          continue;
        }
        const uint32_t k = draws.first_below(limit);
        if (k < 3) draws.lend([&] { infect_counted(agent, p, kStudentGroups[k], stats, record); });
        continue;
      }
      const uint32_t n = agent.getNumWGs();
      if (n <= 1) {
        // Selects rather than branches: the kinds are mixed in agent order.
        static constexpr uint32_t kNoGroup[1] = {0};
        const uint32_t* kind = n == 0 ? kNoGroup : agent.firstWGIsSchool() ? schools : work;
        const uint32_t limit[1] = {kind[n == 0 ? 0 : agent.getWGIndex(0)]};
        if (draws.first_below(limit) == 0) {
          draws.lend([&] { infect_counted(agent, p, MixingGroups::GroupWorkplace, stats, record); });
        }
        continue;
      }
    }
    expose_daytime(agent, p, work_factor(agent), j, draws, stats, record);
  }
}

// The same exposures on the run's pool: each agent's limits, the groups' as
// above or from the same expressions, worked out on the helper threads; the
// draws against them made in agent order on this one.
// An agent distanced by the factor `distanced` (a number) whose multipliers are
// otherwise 1 draws against the limits made for it (its expression's other
// products are by 1.0, which change nothing).
template <typename WorkFactor>
void expose_all_daytime_on(parallel::PassPool& pool, agent_map_type& agents, const Parameters& p,
                           const DaytimeJoints& j, WorkFactor work_factor, Statistics& stats,
                           double distanced = ExposureLimits::Distanced().factor) {
  using parallel::last_below;
  using parallel::last_hit_of;
  const ExposureLimits& limits = fill_daytime_limits_on(pool, j, distanced);
  // By whether the agent is distanced: the kinds' limits.
  const uint32_t* const work[2] = {limits.work.data(), limits.distanced.work.data()};
  const uint32_t* const schools[2] = {limits.schools.data(), limits.distanced.schools.data()};
  const uint32_t* const grades[2] = {limits.grades.data(), limits.distanced.grades.data()};
  const uint32_t* const classes[2] = {limits.classes.data(), limits.distanced.classes.data()};
  parallel::expose<3>(
      pool, agents, stats, parallel::CourseLimits(p.disease()),
      [&](const Agent& agent, int32_t* last) -> uint32_t {
        const double wf = work_factor(agent);
        const uint32_t n = agent.getNumWGs();
        if (agent.isSusceptibleUnprotected() && (wf == 1.0 || wf == distanced)) {
          const size_t d = wf == 1.0 ? 0 : 1;
          if (agent.isStudent()) {
            last[0] = last_below(classes[d][agent.getWGIndex(2)]);
            last[1] = last_below(grades[d][agent.getWGIndex(1)]);
            last[2] = last_below(schools[d][agent.getWGIndex(0)]);
            return 3;
          }
          if (n <= 1) {
            const uint32_t* kind = agent.firstWGIsSchool() ? schools[d] : work[d];
            last[0] = n == 0 ? -1 : last_below(kind[agent.getWGIndex(0)]);
            return 1;
          }
        }
        const double m_v = susceptibility_vac(agent, p), m_a = susceptibility_av(agent, p);
        if (agent.isStudent()) {
          last[0] = last_hit_of((1.0 - j.classes[agent.getWGIndex(2)]) * wf * m_v * m_a);
          last[1] = last_hit_of((1.0 - j.grades[agent.getWGIndex(1)]) * wf * m_v * m_a);
          last[2] = last_hit_of((1.0 - j.schools[agent.getWGIndex(0)]) * wf * m_v * m_a);
          return 3;
        }
        double pw = 0.0;
        if (n > 0) {
          double escape = 1.0;
          escape *= agent.firstWGIsSchool() ? j.schools[agent.getWGIndex(0)]
                                            : j.work[agent.getWGIndex(0)];
          if (n > 1) escape *= j.grades[agent.getWGIndex(1)];
          if (n > 2) escape *= j.classes[agent.getWGIndex(2)];
          pw = 1.0 - escape;
        }
        last[0] = last_hit_of(pw * wf * m_v * m_a);
        return 1;
      },
      [](Agent& agent, Statistics& partial) {
        if (agent.isInfected()) count_new_events(agent, partial);
      },
      [](Agent& agent, uint32_t k, bool symptomatic, Statistics& partial) {
        agent.infectDrawn(symptomatic);
        count_new_infection(
            agent, partial,
            agent.isStudent() ? kStudentGroups[k] : uint32_t{MixingGroups::GroupWorkplace});
      });
}

// The end-of-night count of a removed agent, inlined into the nighttime pass:
// by the end of an epidemic most agents are removed.
[[gnu::always_inline]] inline void count_removed(const Agent& agent, DailyStatistics& day) {
  const uint32_t s = agent.getSLAIndex();
  ++day.number_removed;
  ++day.sla_number_removed[s];
  ++day.ag_sla_number_removed[agent.getAgeGroup()][s];
}

}  // namespace

void count_night_state(const Agent& agent, DailyStatistics& day) {
  if (agent.isRemoved()) {
    count_removed(agent, day);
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

// Every nighttime group's limit but the households': most of them hold nobody
// infected, and a pass over them all would stream their records once more.
// The districts' and SLAs' first, which the clusters' records read; with
// kProbabilities also the clusters' probabilities, which the agents whose
// multipliers are not 1 read (in the plain pass on the pool they form theirs
// from the groups).
// With a factor that is a number, also the limits of the agents distanced by
// it (ExposureLimits::Distanced), from the clusters' probabilities.
template <bool kProbabilities, typename Ranges>
const ExposureLimits& make_nighttime_limits(const Groups& g, Ranges ranges,
                                            double factor = ExposureLimits::Distanced().factor) {
  using parallel::limit_of;
  ExposureLimits& limits = Agent::stores().exposure_limits;
  ExposureLimits::Distanced& distanced = limits.distanced;
  const bool scaled = kProbabilities && !std::isnan(factor);
  distanced.factor = scaled ? factor : ExposureLimits::Distanced().factor;
  const size_t n_districts = g.census_districts.size();
  limits.districts.resize(n_districts);
  limits.slas.resize(g.statistical_local_areas.size());
  if (scaled) {
    distanced.districts.resize(n_districts);
    distanced.slas.resize(limits.slas.size());
    distanced.clusters.resize(g.household_clusters.size());
  }
  ranges(n_districts + limits.slas.size(), [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < std::min(hi, n_districts); ++i) {
      const double exposed = 1.0 - g.census_districts[i].getProbabilityOfTransmission();
      limits.districts[i] = limit_of(exposed);
      if (scaled) distanced.districts[i] = limit_of(exposed * factor);
    }
    for (size_t i = std::max(lo, n_districts); i < hi; ++i) {
      const double exposed =
          1.0 - g.statistical_local_areas[i - n_districts].getProbabilityOfTransmission();
      limits.slas[i - n_districts] = limit_of(exposed);
      if (scaled) distanced.slas[i - n_districts] = limit_of(exposed * factor);
    }
  });
  limits.clusters.resize(g.household_clusters.size());
  if (kProbabilities) limits.cluster_probabilities.resize(g.household_clusters.size());
  ranges(g.household_clusters.size(), [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      const HouseholdCluster& c = g.household_clusters[i];
      const CensusDistrict& cd = g.census_districts[c.getCD()];
      const double child = 1.0 - c.getProbabilityOfTransmission(false),
                   adult = 1.0 - c.getProbabilityOfTransmission(true);
      limits.clusters[i] = {limit_of(adult), limit_of(child), limits.districts[c.getCD()],
                            limits.slas[cd.getSLA()]};
      if (kProbabilities) {
        limits.cluster_probabilities[i] = {
            {child, adult},
            1.0 - cd.getProbabilityOfTransmission(),
            1.0 - g.statistical_local_areas[cd.getSLA()].getProbabilityOfTransmission()};
      }
      if (scaled) {
        distanced.clusters[i] = {limit_of(adult * factor), limit_of(child * factor),
                                 distanced.districts[c.getCD()], distanced.slas[cd.getSLA()]};
      }
    }
  });
  return limits;
}

[[gnu::noinline]] const ExposureLimits& fill_nighttime_limits(const Groups& g) {
  return make_nighttime_limits<true>(g, kAtOnce);
}

template <bool kProbabilities>
const ExposureLimits& fill_nighttime_limits_on(parallel::PassPool& pool, const Groups& g,
                                               double distanced) {
  return make_nighttime_limits<kProbabilities>(g, on_pool(pool), distanced);
}

constexpr uint32_t kNightGroups[4] = {
    MixingGroups::GroupHousehold, MixingGroups::GroupHouseholdCluster,
    MixingGroups::GroupNeighbourhood, MixingGroups::GroupCommunity};

// The nighttime exposures and counts of every agent, as expose_all_daytime:
// factors(agent) gives its home and community factors.
// Its own symbol in a profile: one call a pass.
template <typename Factors>
[[gnu::noinline]] void expose_all_nighttime(agent_map_type& agents, const Parameters& p,
                                            const Groups& g, Factors factors, Statistics& stats,
                                            TransmissionRecord* record) {
  const ExposureLimits& made = fill_nighttime_limits(g);
  const ExposureLimits::Cluster* clusters = made.clusters.data();
  const ExposureLimits::ClusterProbabilities* probabilities = made.cluster_probabilities.data();
  rng::StreamCursor draws;
  for (Agent& agent : agents) {
    if (agent.isSusceptibleUnprotected()) {
      const auto [home, community] = factors(agent);
      if (home == 1.0 && community == 1.0) {
        const Household& household = g.households[agent.getHHIndex()];
        const double hh = 1.0 - household.getProbabilityOfTransmission();
        const ExposureLimits::Cluster& c = clusters[household.getHC()];
        // The household's draw against its probability (lane 0 never hits),
        // and an adult's cluster limit in place of a child's without a
        // branch: the age groups are mixed in agent order.
        const uint32_t adult = agent.isAdult() ? ~0u : 0u;
        const __m128i swap =
            _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>((c.child ^ c.adult) & adult)), 4);
        const __m128i limits = _mm_xor_si128(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c)),
                          _mm_set_epi32(-1, -1, -1, 0)),
            swap);
        if (draws.none_below<4>(hh, _mm_add_epi32(limits, _mm_set1_epi32(-1)))) continue;
        alignas(16) uint32_t limit[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(limit), limits);
        limit[0] = parallel::limit_of(hh);
        const uint32_t k = draws.first_below(limit);
        if (k < 4) {
          draws.lend([&] { infect_counted(agent, p, kNightGroups[k], stats, record); });
          count_night_state(agent, stats.day);
        }
        continue;
      }
    } else if (agent.isRemoved()) {
      count_removed(agent, stats.day);  // nothing else to do
      continue;
    }
    if (agent.isSusceptible()) {
      // The expressions as one draw at a time forms them, the groups' parts
      // made once a pass: four draws tested at once, one at a time past a
      // possible hit.
      const auto [home, community] = factors(agent);
      const double m_v = susceptibility_vac(agent, p), m_a = susceptibility_av(agent, p);
      const Household& household = g.households[agent.getHHIndex()];
      const ExposureLimits::ClusterProbabilities& c = probabilities[household.getHC()];
      const double P[4] = {(1.0 - household.getProbabilityOfTransmission()) * home * m_v * m_a,
                           c.exposed[agent.isAdult() ? 1 : 0] * community * m_v * m_a,
                           c.district * community * m_v * m_a, c.sla * community * m_v * m_a};
      if (draws.none_happen(P)) continue;
      for (uint32_t k = 0; k < 4; ++k) {
        if (draws.chance(P[k])) {
          draws.lend([&] { infect_counted(agent, p, kNightGroups[k], stats, record); });
          count_night_state(agent, stats.day);
          break;
        }
      }
      continue;
    }
    if (agent.isInfected()) count_new_events(agent, stats);
    count_night(agent, stats.day);
  }
}

// The nighttime exposures and counts on the run's pool, as expose_all_daytime_on.
// With kProbabilities (the passes under distancing and isolation, where many
// agents' factors are not 1) the clusters' probabilities are made beside the
// limits, one record for such an agent in place of its cluster, district and
// SLA; the plain pass forms them from the groups.
// An agent distanced by the community factor `distanced` (a number, with
// kProbabilities) whose multipliers are otherwise 1 draws against the limits
// made for it, its household's from its home factor.
template <bool kProbabilities, typename Factors>
void expose_all_nighttime_on(parallel::PassPool& pool, agent_map_type& agents, const Parameters& p,
                             const Groups& g, Factors factors, Statistics& stats,
                             double distanced = ExposureLimits::Distanced().factor) {
  using parallel::last_below;
  using parallel::last_hit_of;
  const ExposureLimits& made = fill_nighttime_limits_on<kProbabilities>(pool, g, distanced);
  const ExposureLimits::Cluster* clusters = made.clusters.data();
  const ExposureLimits::Cluster* distanced_clusters = made.distanced.clusters.data();
  const double distanced_factor = made.distanced.factor;
  const ExposureLimits::ClusterProbabilities* probabilities = made.cluster_probabilities.data();
  parallel::expose<4>(
      pool, agents, stats, parallel::CourseLimits(p.disease()),
      [&](const Agent& agent, int32_t* last) -> uint32_t {
        const auto [home, community] = factors(agent);
        const Household& household = g.households[agent.getHHIndex()];
        if (agent.isSusceptibleUnprotected() && home == 1.0 && community == 1.0) {
          const ExposureLimits::Cluster& c = clusters[household.getHC()];
          last[0] = last_hit_of(1.0 - household.getProbabilityOfTransmission());
          last[1] = last_below(agent.isAdult() ? c.adult : c.child);
          last[2] = last_below(c.district);
          last[3] = last_below(c.sla);
          return 4;
        }
        if (kProbabilities && agent.isSusceptibleUnprotected() && community == distanced_factor) {
          const ExposureLimits::Cluster& c = distanced_clusters[household.getHC()];
          last[0] = last_hit_of((1.0 - household.getProbabilityOfTransmission()) * home);
          last[1] = last_below(agent.isAdult() ? c.adult : c.child);
          last[2] = last_below(c.district);
          last[3] = last_below(c.sla);
          return 4;
        }
        const double m_v = susceptibility_vac(agent, p), m_a = susceptibility_av(agent, p);
        last[0] = last_hit_of((1.0 - household.getProbabilityOfTransmission()) * home * m_v * m_a);
        if (kProbabilities) {
          const ExposureLimits::ClusterProbabilities& c = probabilities[household.getHC()];
          last[1] = last_hit_of(c.exposed[agent.isAdult() ? 1 : 0] * community * m_v * m_a);
          last[2] = last_hit_of(c.district * community * m_v * m_a);
          last[3] = last_hit_of(c.sla * community * m_v * m_a);
          return 4;
        }
        const HouseholdCluster& cluster = g.household_clusters[household.getHC()];
        const CensusDistrict& cd = g.census_districts[cluster.getCD()];
        const StatisticalLocalArea& sla = g.statistical_local_areas[agent.getSLAIndex()];
        last[1] = last_hit_of((1.0 - cluster.getProbabilityOfTransmission(agent.isAdult())) *
                              community * m_v * m_a);
        last[2] = last_hit_of((1.0 - cd.getProbabilityOfTransmission()) * community * m_v * m_a);
        last[3] = last_hit_of((1.0 - sla.getProbabilityOfTransmission()) * community * m_v * m_a);
        return 4;
      },
      [](Agent& agent, Statistics& partial) {
        if (agent.isInfected()) count_new_events(agent, partial);
        count_night(agent, partial.day);
      },
      [](Agent& agent, uint32_t k, bool symptomatic, Statistics& partial) {
        agent.infectDrawn(symptomatic);
        count_new_infection(agent, partial, kNightGroups[k]);
        count_night(agent, partial.day);
      });
}

}  // namespace

// Calls f on every listed agent in order, fetching agents a few places ahead:
// the list is sparse, so the hardware cannot guess the next agent. Agents that
// are not infected after f (f does nothing to them before) leave the list here,
// while their records are at hand.
// The nighttime walks also fetch each agent's cluster, once its household is in,
// and the records they add to; the daytime walks that add, the working groups'.
// Only those fetch the working groups' records: the others touch them only on
// a new detection.
template <bool kWithCluster = false, bool kWGRuns = false, typename F>
void for_each_infected(agent_map_type& agents, F f) {
  std::vector<uint32_t>& ids = InfectedRoster::current(agents);
  constexpr size_t kAhead = 16, kGroupsAhead = 8, kClusterAhead = 4, kRunsAhead = 2;
  const size_t n = ids.size();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) Agent::prefetch(agents[ids[i + kAhead]], ids[i + kAhead]);
    if (i + kGroupsAhead < n) {
      const Agent& ahead = agents[ids[i + kGroupsAhead]];
      if (kWGRuns) {
        ahead.prefetchGroups();
      } else {
        ahead.prefetchHousehold();
      }
    }
    if (kWithCluster && i + kClusterAhead < n) agents[ids[i + kClusterAhead]].prefetchCluster();
    if (kWithCluster && i + kRunsAhead < n) agents[ids[i + kRunsAhead]].prefetchClusterRun();
    if (kWGRuns && i + kClusterAhead < n) agents[ids[i + kClusterAhead]].prefetchWGRuns();
    const uint32_t id = ids[i];
    Agent& agent = agents[id];
    f(agent);
    if (agent.isInfected()) ids[kept++] = id;
  }
  ids.resize(kept);
}

static bool in_course(const Agent& agent) {
  const AVState av = agent.getAVState();
  return av == AVStates::ExposedAV || av == AVStates::AV_prophylaxis ||
         av == AVStates::AV_treatment;
}

// Steps the courses of ids[lo] .. ids[hi - 1], keeping those still in a course
// in order from ids[lo] on; returns how many, the doses added to doses.
// One body for one thread and for the pool's ranges: the course step is then
// inlined once.
[[gnu::noinline]] static size_t step_courses(agent_map_type& agents, const Parameters& p,
                                             uint32_t* ids, size_t lo, size_t hi, int& doses) {
  constexpr size_t kAhead = 16;  // the list is sparse: fetch the records ahead
  size_t kept = lo;
  for (size_t i = lo; i < hi; ++i) {
    if (i + kAhead < hi) Agent::prefetch(agents[ids[i + kAhead]], ids[i + kAhead]);
    const uint32_t id = ids[i];
    Agent& agent = agents[id];
    if (in_course(agent)) doses += agent.stepAV(p.Response_delay);
    if (in_course(agent)) ids[kept++] = id;
  }
  return kept - lo;
}

// Course steps draw nothing and touch only the agent stepped, so they can follow
// the stepping of all the infected instead of each agent's own, and on a pool
// go by ranges of the list (the doses are integers: their sum is the same in
// any order).
static void step_antiviral_courses(agent_map_type& agents, const Parameters& p,
                                   DailyStatistics& day, parallel::PassPool* run_pool) {
  Agent::Stores& s = Agent::stores();
  parallel::PassPool* const pool =
      parallel::PassPool::worth(run_pool, s.courses.size() + s.courses_newly.size());
  std::vector<uint32_t>& ids = pool != nullptr
                                   ? pool->merge_noted(s.courses, s.courses_newly, agents)
                                   : AntiviralCourses::current(agents);
  const size_t n = ids.size();
  if (pool == nullptr || n < pool->alone_below()) {
    ids.resize(step_courses(agents, p, ids.data(), 0, n, day.AV_doses));
    return;
  }
  // Each range keeps its own in place; the kept are then closed up in order.
  std::vector<std::pair<size_t, size_t>> kept(parallel::PassPool::kRangesPerThread * pool->size());
  std::atomic<int> doses{0};
  pool->ranges(n, [&](size_t lo, size_t hi, uint32_t task) {
    int d = 0;
    kept[task] = {lo, step_courses(agents, p, ids.data(), lo, hi, d)};
    doses.fetch_add(d, std::memory_order_relaxed);
  });
  day.AV_doses += doses.load(std::memory_order_relaxed);
  size_t at = 0;
  for (const auto& [lo, count] : kept) {
    std::memmove(ids.data() + at, ids.data() + lo, count * sizeof(uint32_t));
    at += count;
  }
  ids.resize(at);
}

namespace {

// Calls f(agent, i) for the roster positions i of one part of a split, in
// roster order, fetching the agents ahead as for_each_infected does.
template <bool kWithCluster = false, typename F>
void walk_part(const parallel::PassPool::Split& s, uint32_t part, agent_map_type& agents, F f) {
  const uint32_t* order = s.order.data();
  const uint32_t* ids = s.id.data();
  const size_t lo = s.begin[part], hi = s.begin[part + 1];
  constexpr size_t kAhead = 16, kGroupsAhead = 8, kClusterAhead = 4;
  for (size_t j = lo; j < hi; ++j) {
    if (j + kAhead < hi) Agent::prefetch(agents[ids[j + kAhead]], ids[j + kAhead]);
    if (j + kGroupsAhead < hi) agents[ids[j + kGroupsAhead]].prefetchGroups();
    if (kWithCluster && j + kClusterAhead < hi) agents[ids[j + kClusterAhead]].prefetchCluster();
    f(agents[ids[j]], order[j]);
  }
}

// What the daytime walk on the pool finds at a roster position.
enum : uint8_t { kDrawsIll = 1, kDrawsAsymp = 2, kLeft = 4, kDetected = 8 };

// step_and_test for every infected agent, then (kContribute) its daytime
// contributions, on the pool, with the draws of one thread. An agent's step
// and whether it draws depend only on itself, and a detection only marks it
// and its groups and, with antivirals offered, starts its course, so:
//   the steps by SLA (they touch the agent, its household and district);
//   the detection draws on this thread, in roster order, one for each agent
//   that draws today; the detected listed for their courses and the day's
//   distribution here too, in the order of one thread;
//   the detections' marks and the contributions, households and districts by
//   SLA, working groups by the first one (every group of an agent's belongs to
//   its part), each part in roster order, so each group takes its factors in
//   the order of one thread.
// The factors read only the agent, its state final once stepped and detected.
template <bool kContribute>
void walk_daytime_on(parallel::PassPool& pool, agent_map_type& agents, const Parameters& p) {
  const bool antivirals = p.antiviral_offer().offered();
  const InfectiousnessEfficacy vei = p.infectiousness();
  std::vector<uint32_t>& ids = pool.roster(agents);
  const size_t n = ids.size();
  if (n == 0) return;
  std::vector<uint8_t>& marks = pool.left();
  marks.resize(n);
  parallel::PassPool::Split& by_sla = pool.split_room(0);
  parallel::PassPool::Split& by_wg = pool.split_room(1);
  pool.split<2>(ids, {pool.sla_parts(agents).data(), pool.wg_parts(agents).data()},
                {&by_sla, &by_wg}, [](size_t, uint32_t) {});
  const uint32_t P = pool.n_parts();
  pool.parts(P, [&](uint32_t part) {
    walk_part(by_sla, part, agents, [&](Agent& agent, uint32_t i) {
      if (kContribute) pool.note_load_row(static_cast<uint32_t>(agent.getID()), part);
      uint8_t m = 0;
      if (agent.isInfected()) {
        agent.step();
        if (!agent.isIllnessDetected()) {
          if (agent.isIll()) {
            m = kDrawsIll;
          } else if (agent.isInfected()) {
            m = kDrawsAsymp;
          }
        }
      }
      if (!agent.isInfected()) m |= kLeft;
      marks[i] = m;
    });
  });
  if (kContribute) pool.make_load_rows(agents);
  {
    // The outcome of rng::chance against each probability is an output below
    // its limit; without branches on whether an agent draws or is detected,
    // which follow no pattern.
    const uint32_t limit[4] = {0, parallel::limit_of(p.Detection),
                               parallel::limit_of(p.Detection_asymp), 0};
    rng::AdditiveFeedbackRandom& stream = rng::rand_stream();
    constexpr uint32_t kBatch = rng::AdditiveFeedbackRandom::kBatch;
    uint32_t pos = stream.position();
    for (size_t i = 0; i < n; ++i) {
      const uint8_t m = marks[i];
      const uint32_t kind = m & (kDrawsIll | kDrawsAsymp);
      if (pos == kBatch && kind != 0) {
        stream.refill_wide();
        pos = 0;
      }
      const uint32_t r = static_cast<uint32_t>(stream.output(pos < kBatch ? pos : 0));
      marks[i] = static_cast<uint8_t>(m | (r < limit[kind] ? kDetected : 0));
      pos += kind != 0 ? 1 : 0;
    }
    stream.set_position(pos);
  }
  if (antivirals) {
    std::vector<uint32_t>& detected = Agent::stores().detected;
    for (size_t i = 0; i < n; ++i) {
      if ((marks[i] & kDetected) == 0) continue;
      AntiviralCourses::note(ids[i]);
      detected.push_back(ids[i]);
    }
  }
  pool.parts(P, [&](uint32_t part) {
    const uint32_t* order = by_sla.order.data();
    for (size_t j = by_sla.begin[part]; j < by_sla.begin[part + 1]; ++j) {
      if ((marks[order[j]] & kDetected) == 0) continue;
      Agent& agent = agents[by_sla.id[j]];
      agent.getHH().addSymptomaticAgent();
      agent.getCD().addSymptomaticAgent();
      if (agent.getNumWGs() == 0) {  // in no part by working group
        agent.markDetected();
        if (antivirals) agent.startDetectedCourse(p.Response_delay);
      }
    }
    const auto detect_and_add = [&](Agent& agent, uint32_t i) {
      const uint8_t m = marks[i];
      if ((m & kDetected) != 0) {
        agent.markDetected();
        if (antivirals) agent.startDetectedCourse(p.Response_delay);
        for (uint32_t w = 0; w < agent.getNumWGs(); ++w) agent.getWG(w).addSymptomaticAgent();
      }
      if (kContribute && (m & kLeft) == 0) agent.addToDaytimeProbabilityOfInfection(vei);
    };
    if (kContribute) {
      walk_part(by_wg, part, agents, detect_and_add);
      return;
    }
    // Without contributions only the detected have anything to do.
    const uint32_t* wg_order = by_wg.order.data();
    for (size_t j = by_wg.begin[part]; j < by_wg.begin[part + 1]; ++j) {
      const uint32_t i = wg_order[j];
      if ((marks[i] & kDetected) != 0) detect_and_add(agents[by_wg.id[j]], i);
    }
  });
  pool.compact(ids, [&](size_t i) { return (marks[i] & kLeft) != 0; });
}

// The pool for a walk of the infected, or none for the one-thread walk: a
// short roster is not worth the walk's jobs on the pool (helpers woken for a
// few agents each, any of them descheduled holding up the run). With
// vaccination or antivirals the epidemic often stays that small.
parallel::PassPool* walk_pool(const RunContext& run) {
  const Agent::Stores& s = run.stores;
  return parallel::PassPool::worth(run.pool, s.infected.size() + s.newly.size());
}

// With the record on: what the walk on a pool just made added, before
// anything changes the agents it read.
void note_contributions(const agent_map_type& agents, const Parameters& p,
                        TransmissionRecord::Walk walk, TransmissionRecord* record) {
  if (record != nullptr) record->contributed(agents, p, walk);
}

// for_each_infected with f, which makes an agent's contributions; with the
// record on, it notes them as it goes, each agent's records then at hand.
template <bool kWithCluster = false, bool kWGRuns = false, typename F>
void for_each_contributing(agent_map_type& agents, const Parameters& p,
                           TransmissionRecord::Walk walk, TransmissionRecord* record, F f) {
  if (record != nullptr) {
    record->start_walk();
    for_each_infected<kWithCluster, kWGRuns>(agents, [&](Agent& agent) {
      f(agent);
      record->contribute(agent, p, walk);
    });
    return;
  }
  for_each_infected<kWithCluster, kWGRuns>(agents, f);
}

// With the record on: the infectors of the pass just made, whose infections
// the one-thread pass noted as it went and a pass on `pool` left in its hits.
void record_infections(const agent_map_type& agents, parallel::PassPool* pool, bool night,
                       TransmissionRecord* record) {
  if (record == nullptr) return;
  if (pool != nullptr) record->note_hits(agents, pool->hits(), night);
  record->resolve(agents, night);
}

}  // namespace

void simulateDaytime(const RunContext& run) {
  agent_map_type& agents = run.agents;
  const Parameters& p = run.p;
  Statistics& stats = run.stats;
  // The record notes the contributions before the courses step.
  if (parallel::PassPool* const shared = walk_pool(run)) {
    walk_daytime_on<true>(*shared, agents, p);
    note_contributions(agents, p, TransmissionRecord::kDaytime, run.record);
  } else {
    // Made once for the walk, which reads them only as an agent needs them.
    const AntiviralOffer offer = p.antiviral_offer();
    const InfectiousnessEfficacy vei = p.infectiousness();
    const auto step_test_and_add = [&p, &offer, &vei](Agent& agent) {
      step_and_test(agent, p, offer);
      // A factor of 0 would multiply every accumulator by exactly 1.
      if (agent.isInfected()) agent.addToDaytimeProbabilityOfInfection(vei);
    };
    for_each_contributing<false, true>(agents, p, TransmissionRecord::kDaytime, run.record,
                                       step_test_and_add);
  }
  step_antiviral_courses(agents, p, stats.day, run.pool);
  const Groups& g = run.groups;
  if (parallel::PassPool* pool = run.pool) {
    expose_all_daytime_on(
        *pool, agents, p, fill_daytime_joints(g), [](const Agent&) { return 1.0; }, stats);
    record_infections(agents, pool, false, run.record);
    return;
  }
  expose_all_daytime(
      agents, p, fill_daytime_joints(g), [](const Agent&) { return 1.0; }, stats, run.record);
  record_infections(agents, nullptr, false, run.record);
}

// The walk of the infected before a nighttime exposure, on the pool. What one
// agent's step and additions touch lies in its SLA (its household, cluster,
// district and the SLA itself), and its factor reads only itself: so each
// thread walks the agents of its own SLAs in roster order, as one thread would,
// and every group's products are formed in the same order.
// The same for any walk whose every agent touches only groups of its own part
// (part_of, by identifier) and reads only itself; agents in no part have
// nothing to do in it.
template <bool kWithCluster, typename F>
void walk_parts_on(parallel::PassPool& pool, agent_map_type& agents,
                   const std::vector<uint8_t>& part_of, F f) {
  std::vector<uint32_t>& ids = pool.roster(agents);
  const size_t n = ids.size();
  if (n == 0) return;
  std::vector<uint8_t>& left = pool.left();
  left.assign(n, 0);  // those in no part stay
  parallel::PassPool::Split& split = pool.split_room(0);
  pool.split<1>(ids, {part_of.data()}, {&split}, [&](size_t i, uint32_t task) {
    if (i + 16 < n) pool.prefetch_load_row(ids[i + 16]);
    pool.note_load_row(ids[i], task);
  });
  pool.make_load_rows(agents);
  pool.parts(pool.n_parts(), [&](uint32_t part) {
    walk_part<kWithCluster>(split, part, agents, [&](Agent& agent, uint32_t i) {
      f(agent);
      left[i] = !agent.isInfected();
    });
  });
  pool.compact(ids, [&](size_t i) { return left[i] != 0; });
}

template <typename F>
void walk_nighttime_on(parallel::PassPool& pool, agent_map_type& agents, F f) {
  walk_parts_on<true>(pool, agents, pool.sla_parts(agents), f);
}

void simulateNighttime(const RunContext& run) {
  agent_map_type& agents = run.agents;
  const Parameters& p = run.p;
  Statistics& stats = run.stats;
  const InfectiousnessEfficacy vei = p.infectiousness();
  const auto step_and_add = [&vei](Agent& agent) {
    agent.step();  // a no-op unless infected
    if (agent.isInfected()) agent.addToNighttimeProbabilityOfInfection(vei);
  };
  if (parallel::PassPool* pool = walk_pool(run)) {
    walk_nighttime_on(*pool, agents, step_and_add);
    note_contributions(agents, p, TransmissionRecord::kNighttime, run.record);
  } else {
    for_each_contributing<true>(agents, p, TransmissionRecord::kNighttime, run.record,
                                step_and_add);
  }
  if (parallel::PassPool* pool = run.pool) {
    const auto none = [](const Agent&) { return std::pair{1.0, 1.0}; };
    expose_all_nighttime_on<false>(*pool, agents, p, run.groups, none, stats);
    record_infections(agents, pool, true, run.record);
    return;
  }
  expose_all_nighttime(
      agents, p, run.groups,
      [](const Agent&) {
        return std::pair{1.0, 1.0};
      },
      stats, run.record);
  record_infections(agents, nullptr, true, run.record);
}

void simulateDaytimeWeekend(const RunContext& run) { step_and_detect(run, false); }

void step_and_detect(const RunContext& run, bool step_antivirals) {
  agent_map_type& agents = run.agents;
  const Parameters& p = run.p;
  if (parallel::PassPool* pool = walk_pool(run)) {
    walk_daytime_on<false>(*pool, agents, p);
  } else {
    const AntiviralOffer offer = p.antiviral_offer();
    for_each_infected(agents, [&p, &offer](Agent& agent) { step_and_test(agent, p, offer); });
  }
  if (step_antivirals) step_antiviral_courses(agents, p, run.stats.day, run.pool);
}

void step_without_detection(const RunContext& run) {
  agent_map_type& agents = run.agents;
  if (parallel::PassPool* pool = walk_pool(run)) {
    // A step touches the agent, its household and district.
    walk_parts_on<false>(*pool, agents, pool->sla_parts(agents),
                         [](Agent& agent) { agent.step(); });
    return;
  }
  for_each_infected(agents, [](Agent& agent) { agent.step(); });  // a no-op unless infected
}

namespace {

// The factor of the distancing state (as its agents hold it, a float) while at
// least one agent in 16 is distancing, when limits made for it pay for
// themselves; otherwise not a number.
double distanced_factor(const agent_map_type& agents, double FoI_SD, const Statistics& stats) {
  if (static_cast<uint64_t>(std::max(stats.run.SD_agents, 0)) < agents.size() / 16 + 1)
    return ExposureLimits::Distanced().factor;
  return static_cast<float>(FoI_SD);
}

}  // namespace

void simulateDaytime_SD(const RunContext& run) {
  agent_map_type& agents = run.agents;
  const Parameters& p = run.p;
  Statistics& stats = run.stats;
  const InfectiousnessEfficacy vei = p.infectiousness();
  const auto add = [&vei](Agent& agent) {
    if (agent.isInfected()) agent.addToDaytimeProbabilityOfInfection_SD(vei);
  };
  if (parallel::PassPool* pool = walk_pool(run)) {
    walk_parts_on<false>(*pool, agents, pool->wg_parts(agents), add);
    note_contributions(agents, p, TransmissionRecord::kDaytimeIsolated, run.record);
  } else {
    for_each_contributing<false, true>(agents, p, TransmissionRecord::kDaytimeIsolated, run.record,
                                       add);
  }
  const Groups& g = run.groups;
  const auto work = [](const Agent& agent) {
    return static_cast<double>(agent.getIsolationFactor_work());
  };
  if (parallel::PassPool* pool = run.pool) {
    expose_all_daytime_on(*pool, agents, p, fill_daytime_joints(g), work, stats,
                          distanced_factor(agents, p.FoI_SD_work, stats));
    record_infections(agents, pool, false, run.record);
    return;
  }
  expose_all_daytime(agents, p, fill_daytime_joints(g), work, stats, run.record);
  record_infections(agents, nullptr, false, run.record);
}

// The contributions of an infected agent under distancing and isolation.
void add_nighttime_SD(Agent& agent, const InfectiousnessEfficacy& vei) {
  if (agent.isInfected()) agent.addToNighttimeProbabilityOfInfection_SD(vei);
}

// The home and community factors of an agent under distancing and isolation.
constexpr auto isolation_factors = [](const Agent& agent) {
  return std::pair{static_cast<double>(agent.getIsolationFactor_home()),
                   static_cast<double>(agent.getIsolationFactor_community())};
};

// The nighttime contributions of every infected agent under distancing.
void walk_nighttime_SD(const RunContext& run) {
  agent_map_type& agents = run.agents;
  const Parameters& p = run.p;
  const InfectiousnessEfficacy vei = p.infectiousness();
  const auto add = [&vei](Agent& agent) { add_nighttime_SD(agent, vei); };
  // Noted until the night's pass: the weekend's daytime walk adds to its groups too.
  if (parallel::PassPool* pool = walk_pool(run)) {
    walk_nighttime_on(*pool, agents, add);
    note_contributions(agents, p, TransmissionRecord::kNighttimeIsolated, run.record);
  } else {
    for_each_contributing<true>(agents, p, TransmissionRecord::kNighttimeIsolated, run.record, add);
  }
}

void simulateNighttime_SD(const RunContext& run) {
  agent_map_type& agents = run.agents;
  const Parameters& p = run.p;
  Statistics& stats = run.stats;
  walk_nighttime_SD(run);
  if (parallel::PassPool* pool = run.pool) {
    expose_all_nighttime_on<true>(*pool, agents, p, run.groups, isolation_factors, stats,
                                  distanced_factor(agents, p.FoI_SD_community, stats));
    record_infections(agents, pool, true, run.record);
    return;
  }
  expose_all_nighttime(agents, p, run.groups, isolation_factors, stats, run.record);
  record_infections(agents, nullptr, true, run.record);
}

// Nobody meets by day on a weekend, as on the plain schedule; the old pass that
// left its contributions for the night to draw against again is kept on request.
void simulateDaytimeWeekend_SD(const RunContext& run) {
  if (run.p.weekend_daytime_contributions) walk_nighttime_SD(run);
}
