#include "steps/steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "base/parameters.h"
#include "interventions/antivirals.h"
#include "model/statistics.h"
#include "steps/parallel_passes.h"
#include "tests/population/population_fixture.h"

namespace {

using eptest::draws_used;
using eptest::person;

// Agents 0-6: pupils of school 12 (0 and 1 share grade 0 and its class);
// 7: their only teacher (class of grade 0); 8: worker at workplace 7, living
// with agent 0; 9: a senior without working groups.
eptest::Inputs school_town() {
  eptest::Inputs in;
  in.school = "12 5 450\n";
  for (int k = 0; k < 7; ++k) in.population += person(1, 1 + k, 1, -12, 10);
  in.population += person(3, 8, 1, -12, 10);
  in.population += person(3, 1, 1, 7, 10);
  in.population += person(4, 9, 1, 0, 10);
  return in;
}

class Steps : public testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<eptest::World>(school_town());
    world_->start_run();
    for (Agent& a : world_->agents) {
      a.setLATENT_PERIOD_(0);
      a.setPEAK_VIRAL_TITER_(1);
      a.setINFECTION_PERIOD_(20);
    }
  }
  Agent& agent(size_t id) { return (*world_)[id]; }
  // Infected, with viral load 1 from its next step on.
  void infect_at_peak(Agent& a, double symptomatic = 0.0) {
    a.setPERCENT_SYMPTOMATIC(symptomatic);
    a.setCHILD_PERCENT_SYMPTOMATIC(symptomatic);
    a.infect({});
    a.step();
  }
  Parameters p_;
  std::unique_ptr<eptest::World> world_;
};

TEST_F(Steps, ExposureDrawsOnceForASusceptibleAgentAndCountsTheInfection) {
  struct Case {
    const char* name;
    double P;
    VacState vac;
    AVState av;
    double VEs_1, VEs_2, AVEs;
    bool infected;
  };
  const Case cases[] = {
      {"certain", 1.0, VacStates::notvaccinated, AVStates::Notexposed, 0.5, 0.5, 0.5, true},
      {"impossible", 0.0, VacStates::notvaccinated, AVStates::Notexposed, 0, 0, 0, false},
      {"negative", -1.0, VacStates::notvaccinated, AVStates::Notexposed, 0, 0, 0, false},
      {"general vaccine, no protection", 1.0, VacStates::vaccinated_general, AVStates::Notexposed, 1, 0, 0, true},
      {"general vaccine, full protection", 1.0, VacStates::vaccinated_general, AVStates::Notexposed, 0, 1, 0,
       false},
      {"priority vaccine, no protection", 1.0, VacStates::vaccinated_priority, AVStates::Notexposed, 0, 1, 0,
       true},
      {"priority vaccine, full protection", 1.0, VacStates::vaccinated_priority, AVStates::Notexposed, 1, 0, 0,
       false},
      {"prophylaxis", 1.0, VacStates::notvaccinated, AVStates::AV_prophylaxis, 0, 0, 1, false},
      {"treatment", 1.0, VacStates::notvaccinated, AVStates::AV_treatment, 0, 0, 1, false},
      {"waiting for antivirals", 1.0, VacStates::notvaccinated, AVStates::ExposedAV, 0, 0, 1, true},
  };
  Agent& a = agent(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_->start_run();
    a.setPERCENT_SYMPTOMATIC(0.0);  // the infection itself then takes one draw
    a.setVacState(c.vac);
    a.setAVState(c.av);
    p_.VEs_1 = c.VEs_1;
    p_.VEs_2 = c.VEs_2;
    p_.AVEs = c.AVEs;
    EXPECT_EQ(
        draws_used(
            41,
            [&] { updateAgentState(a, p_, c.P, MixingGroups::GroupNeighbourhood, world_->stats); }),
        c.infected ? 2 : 1);
    EXPECT_EQ(a.isInfected(), c.infected);
    const uint64_t n = c.infected ? 1 : 0;
    EXPECT_EQ(world_->stats.day.infected_incidence, n);
    EXPECT_EQ(world_->stats.day.ag_infection_incidence[AgeGroups::Age65Plus], n);
    EXPECT_EQ(world_->stats.run.cumulative_infected_in_group[MixingGroups::GroupNeighbourhood], n);
    const bool general = c.vac == VacStates::vaccinated_general, priority = c.vac == VacStates::vaccinated_priority;
    EXPECT_EQ(world_->stats.day.infected_incidence_VACge, general ? n : 0);
    EXPECT_EQ(world_->stats.day.ag_infection_incidence_VACge[AgeGroups::Age65Plus],
              general ? n : 0);
    EXPECT_EQ(world_->stats.day.infected_incidence_VACpr, priority ? n : 0);
    EXPECT_EQ(world_->stats.day.ag_infection_incidence_VACpr[AgeGroups::Age65Plus],
              priority ? n : 0);

    // Exposed again: infected or not, a second exposure changes no count.
    const bool was_infected = a.isInfected();
    EXPECT_EQ(
        draws_used(
            41, [&] { updateAgentState(a, p_, 0.0, MixingGroups::GroupCommunity, world_->stats); }),
        was_infected ? 0 : 1);
    EXPECT_EQ(world_->stats.day.infected_incidence, n);
  }
}

TEST_F(Steps, RemovedAgentIsLeftAlone) {
  Agent& a = agent(9);
  a.setState(DiseaseStates::StateRemoved);
  EXPECT_EQ(
      draws_used(
          3, [&] { updateAgentState(a, p_, 1.0, MixingGroups::GroupHousehold, world_->stats); }),
      0);
  EXPECT_TRUE(a.isRemoved());
  EXPECT_EQ(world_->stats.day.infected_incidence, 0u);
}

TEST_F(Steps, NewIllnessAndDetectionAreCountedOnceWhileInfected) {
  Agent& a = agent(9);
  infect_at_peak(a, 1.0);
  a.step();
  ASSERT_TRUE(a.isNewIllness());
  ASSERT_TRUE(a.Illness_detection(1.0, p_.antiviral_offer()));
  const uint32_t s = a.getSLAIndex();
  for (int k = 0; k < 3; ++k)
    updateAgentState(a, p_, 1.0, MixingGroups::GroupHousehold, world_->stats);
  EXPECT_EQ(world_->stats.day.illness_incidence, 1u);
  EXPECT_EQ(world_->stats.day.ag_illness_incidence[AgeGroups::Age65Plus], 1u);
  EXPECT_EQ(world_->stats.day.detected_incidence, 1u);
  EXPECT_EQ(world_->stats.day.ag_detection_incidence[AgeGroups::Age65Plus], 1u);
  EXPECT_EQ(world_->stats.day.sla_incidence[s], 1u);
  EXPECT_EQ(world_->stats.run.sla_attack_rate[s], 1u);
  EXPECT_EQ(world_->stats.day.ag_sla_incidence[AgeGroups::Age65Plus][s], 1u);
  EXPECT_FALSE(a.isNewIllness());
  EXPECT_FALSE(a.isNewlyDetected());

  // Ill and removed in the same step: never counted.
  Agent& b = agent(8);
  b.setPEAK_VIRAL_TITER_(3);
  b.setINFECTION_PERIOD_(3);
  b.setPERCENT_SYMPTOMATIC(1.0);
  b.infect({});
  for (int k = 0; k < 4; ++k) b.step();
  ASSERT_TRUE(b.isRemoved());
  ASSERT_TRUE(b.isNewIllness());
  updateAgentState(b, p_, 1.0, MixingGroups::GroupHousehold, world_->stats);
  EXPECT_EQ(world_->stats.day.illness_incidence, 1u);
}

TEST_F(Steps, DrawsPerPassFollowWhoIsExposed) {
  // Nobody infected: students draw per class, grade and school, everyone else once by day;
  // four draws each at night; none on a weekend day.
  EXPECT_EQ(draws_used(8, [&] { simulateDaytime(world_->run(p_)); }), 7 * 3 + 3);
  EXPECT_EQ(draws_used(8, [&] { simulateNighttime(world_->run(p_)); }), 10 * 4);
  EXPECT_EQ(draws_used(8, [&] { simulateDaytimeWeekend(world_->run(p_)); }), 0);
  EXPECT_EQ(world_->stats.day.infected_incidence, 0u);
}

// Working groups and households infect any contact for sure; clusters,
// districts and SLAs never do, so every infection has one known source.
class CertainTransmission : public Steps {
 protected:
  void SetUp() override {
    Steps::SetUp();
    TransmissionRates& r = world_->groups.rates;
    r.working.fill(10.0);
    r.sla.fill(0.0);
    r.cd.fill(0.0);
    for (auto& row : r.household) row.fill(10.0);
    for (auto& row : r.cluster) row.fill(0.0);
  }
};

TEST_F(CertainTransmission, DaytimeInfectionIsCreditedToTheFirstGroupThatInfects) {
  infect_at_peak(agent(0));
  simulateDaytime(world_->run(p_));
  EXPECT_EQ(world_->stats.run.cumulative_infected_in_group[MixingGroups::GroupClass], 1u)
      << "agent 1 shares the class";
  EXPECT_EQ(world_->stats.run.cumulative_infected_in_group[MixingGroups::GroupGrade], 0u);
  EXPECT_EQ(world_->stats.run.cumulative_infected_in_group[MixingGroups::GroupSchool], 5u)
      << "the other grades";
  EXPECT_EQ(world_->stats.run.cumulative_infected_in_group[MixingGroups::GroupWorkplace], 1u)
      << "the teacher";
  EXPECT_EQ(world_->stats.day.infected_incidence, 7u);
  EXPECT_FALSE(agent(8).isInfected());
  EXPECT_FALSE(agent(9).isInfected());
}

TEST_F(CertainTransmission, NightCountsIncludeInfectionsOfThatNight) {
  Agent& sick = agent(0);
  infect_at_peak(sick, 1.0);
  sick.setIllnessDetected(true);
  agent(9).setState(DiseaseStates::StateRemoved);
  simulateNighttime(world_->run(p_));
  ASSERT_TRUE(sick.isIll());
  EXPECT_TRUE(agent(8).isInfected()) << "shares agent 0's household";
  EXPECT_EQ(world_->stats.run.cumulative_infected_in_group[MixingGroups::GroupHousehold], 1u);
  EXPECT_EQ(world_->stats.day.infected_incidence, 1u);
  EXPECT_EQ(world_->stats.day.infected_prevalence, 2u);
  EXPECT_EQ(world_->stats.day.ag_infection_prevalence[AgeGroups::Age30to64], 1u);
  EXPECT_EQ(world_->stats.day.illness_prevalence, 1u);
  EXPECT_EQ(world_->stats.day.detected_prevalence, 1u);
  const uint32_t s = sick.getSLAIndex();
  EXPECT_EQ(world_->stats.day.sla_prevalence[s], 1u);
  EXPECT_EQ(world_->stats.day.ag_sla_prevalence[AgeGroups::Age5to18][s], 1u);
  EXPECT_EQ(world_->stats.day.number_removed, 1u);
  EXPECT_EQ(world_->stats.day.sla_number_removed[s], 1u);
  EXPECT_EQ(world_->stats.day.ag_sla_number_removed[AgeGroups::Age65Plus][s], 1u);
}

TEST_F(CertainTransmission, WorkFactorScalesBothContributionAndExposure) {
  struct Case {
    float infector_work, exposed_work;
    uint64_t infections;
  };
  // Agent 1 shares agent 0's class; the other pupils and the teacher catch it at school.
  const Case cases[] = {{1.0f, 1.0f, 7}, {1.0f, 0.0f, 6}, {0.0f, 1.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.infector_work << " " << c.exposed_work);
    world_->start_run();
    infect_at_peak(agent(0));
    step_and_detect(world_->run(p_));
    for (auto [id, f] : {std::pair{0, c.infector_work}, std::pair{1, c.exposed_work}}) {
      agent(id).setIsolationState(Isolation_States::SD);
      agent(id).setIsolationFactor_work(f, f, f, f);
    }
    simulateDaytime_SD(world_->run(p_));
    EXPECT_EQ(world_->stats.day.infected_incidence, c.infections);
    EXPECT_EQ(agent(1).isInfected(), c.infections == 7);
  }
}

// On a weekend day nobody meets by day: the daytime pass adds nothing, unless
// the earlier rule is asked for, which adds the home and community
// contributions, each with the agent's own factor, before the night's.
TEST_F(Steps, IsolatedInfectorAddsItsHomeAndCommunityFactors) {
  Agent& a = agent(9);
  infect_at_peak(a);
  step_without_detection(world_->run(p_));
  a.setIsolationState(Isolation_States::HQ);
  a.setIsolationFactor_home(0, 0, 2.0, 0);
  a.setIsolationFactor_community(0, 0, 0.25, 0);
  const double f = a.computeFactor(p_.infectiousness());
  ASSERT_GT(f, 0.0);
  const TransmissionRates& r = world_->groups.rates;
  // The default first: having added nothing, it leaves the groups as they were.
  for (const bool earlier_rule : {false, true}) {
    SCOPED_TRACE(earlier_rule ? "weekend_daytime_contributions: 1" : "default");
    p_.weekend_daytime_contributions = earlier_rule;
    EXPECT_EQ(draws_used(2, [&] { simulateDaytimeWeekend_SD(world_->run(p_)); }), 0);
    const double on = earlier_rule ? 1.0 : 0.0;
    EXPECT_DOUBLE_EQ(a.getHH().getProbabilityOfTransmission(),
                     1 - on * r.household[0][AgeGroups::Age65Plus] * f * 2.0);
    EXPECT_DOUBLE_EQ(a.getHC().getProbabilityOfTransmission(true), 1 - on * r.cluster[1][1] * f * 0.25);
    EXPECT_DOUBLE_EQ(a.getCD().getProbabilityOfTransmission(),
                     1 - on * r.cd[4] * f * 0.25 * a.getCD().getDensityScaling());
    EXPECT_DOUBLE_EQ(a.getSLA().getProbabilityOfTransmission(),
                     1 - on * r.sla[4] * f * 0.25 * a.getSLA().getDensityScaling());
    EXPECT_EQ(world_->workplace(7).getProbabilityOfTransmission(), 1.0) << "nothing goes to working groups";
  }
}

// The exposure passes against one draw at a time through updateAgentState,
// each probability formed from its group's joint escape and the agent's
// factor, for agents unprotected, vaccinated, on antivirals and isolated,
// started at every position of a batch of the stream (the passes compare
// several draws at once, up to the batch's end) with joints that make hits
// common: the same agents infected through the same groups, the same draws.
TEST_F(Steps, PassesDrawAsOneDrawAtATimeWouldForEveryAgent) {
  const Groups& g = world_->groups;
  struct Outcome {
    std::vector<bool> infected;
    std::array<uint64_t, 8> by_group{};
    int32_t next = 0;
    bool operator==(const Outcome&) const = default;
  };
  p_.VEs_1 = 0.5;
  p_.VEs_2 = 0.25;
  p_.AVEs = 0.3;
  const auto prepare = [&](uint32_t offset) {
    // The course values are the run's, which init() draws by: set first.
    agent(0).setPERCENT_SYMPTOMATIC(0.0);
    agent(0).setCHILD_PERCENT_SYMPTOMATIC(0.0);
    world_->start_run(17);
    for (uint32_t k = 0; k < offset; ++k) rng::rand();
    for (size_t i = 0; i < g.households.size(); ++i) {
      Household::runs_[g.households[i].getRunIndex()].joint = 0.9 - 0.1 * static_cast<double>(i);
    }
    for (const HouseholdCluster& c : g.household_clusters) {
      auto& joint = HouseholdCluster::runs_[c.getRunIndex()].joint;
      joint[0][0] = 0.8, joint[1][0] = 0.9, joint[0][1] = 0.7;
    }
    for (const CensusDistrict& d : g.census_districts) CensusDistrict::runs_[d.getRunIndex()].joint = 0.75;
    for (const StatisticalLocalArea& a : g.statistical_local_areas) {
      StatisticalLocalArea::runs_[a.getRunIndex()].joint = 0.6;
    }
    double joint = 0.85;
    for (const wg_map_type* kind : {&g.working_groups, &g.schools, &g.grades, &g.classes}) {
      for (const WorkingGroup& w : *kind) {
        WorkingGroup::runs_[w.getRunIndex()].joint = joint;
        joint -= 0.05;
      }
    }
    agent(1).setVacState(VacStates::vaccinated_priority);
    agent(4).setVacState(VacStates::vaccinated_general);
    agent(8).setAVState(AVStates::AV_prophylaxis);
    // Each factor of 1 somewhere, apart from the others.
    for (auto [id, home, work, community] :
         {std::tuple{2, 0.5, 1.0, 1.0}, std::tuple{7, 1.0, 0.5, 0.25}}) {
      agent(id).setIsolationState(Isolation_States::SD);
      agent(id).setIsolationFactor_home(home, 0, 0, 0);
      agent(id).setIsolationFactor_work(work, 0, 0, 0);
      agent(id).setIsolationFactor_community(community, 0, 0, 0);
    }
  };
  const auto outcome = [&] {
    Outcome o;
    for (const Agent& a : world_->agents) o.infected.push_back(a.isInfected());
    o.by_group = world_->stats.run.cumulative_infected_in_group;
    o.next = rng::rand();
    return o;
  };
  // One draw at a time while the agent is susceptible.
  const auto draw = [&](Agent& a, double P, uint32_t group) {
    if (a.isSusceptible()) updateAgentState(a, p_, P, group, world_->stats);
  };
  const auto night = [&](bool sd) {
    for (Agent& a : world_->agents) {
      const double home = sd ? a.getIsolationFactor_home() : 1.0;
      const double community = sd ? a.getIsolationFactor_community() : 1.0;
      draw(a, (1.0 - a.getHH().getProbabilityOfTransmission()) * home,
           MixingGroups::GroupHousehold);
      draw(a, (1.0 - a.getHC().getProbabilityOfTransmission(a.isAdult())) * community,
           MixingGroups::GroupHouseholdCluster);
      draw(a, (1.0 - a.getCD().getProbabilityOfTransmission()) * community,
           MixingGroups::GroupNeighbourhood);
      draw(a, (1.0 - a.getSLA().getProbabilityOfTransmission()) * community,
           MixingGroups::GroupCommunity);
    }
  };
  const auto day = [&](bool sd) {
    for (Agent& a : world_->agents) {
      const double work = sd ? a.getIsolationFactor_work() : 1.0;
      const auto joint = [&](uint32_t k) {
        const wg_map_type& kind = k == 0 ? (a.firstWGIsSchool() ? g.schools : g.working_groups)
                                  : k == 1 ? g.grades
                                           : g.classes;
        return kind[a.getWGIndex(k)].getProbabilityOfTransmission();
      };
      if (a.isStudent()) {
        draw(a, (1.0 - joint(2)) * work, MixingGroups::GroupClass);
        draw(a, (1.0 - joint(1)) * work, MixingGroups::GroupGrade);
        draw(a, (1.0 - joint(0)) * work, MixingGroups::GroupSchool);
        continue;
      }
      double escape = 1.0;
      for (uint32_t k = 0; k < a.getNumWGs(); ++k) escape *= joint(k);
      draw(a, (a.getNumWGs() > 0 ? 1.0 - escape : 0.0) * work, MixingGroups::GroupWorkplace);
    }
  };
  struct Pass {
    const char* name;
    std::function<void()> pass, one_at_a_time;
  };
  const Pass passes[] = {
      {"night", [&] { simulateNighttime(world_->run(p_)); }, [&] { night(false); }},
      {"night SD", [&] { simulateNighttime_SD(world_->run(p_)); },
       [&] { night(true); }},
      {"day", [&] { simulateDaytime(world_->run(p_)); }, [&] { day(false); }},
      {"day SD", [&] { simulateDaytime_SD(world_->run(p_)); },
       [&] { day(true); }},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.name);
    uint64_t infections = 0;
    for (uint32_t offset = 0; offset < rng::AdditiveFeedbackRandom::kBatch; ++offset) {
      prepare(offset);
      pass.pass();
      const Outcome got = outcome();
      prepare(offset);
      pass.one_at_a_time();
      const Outcome want = outcome();
      auto show = [](const Outcome& o) {
        std::string t;
        for (bool b : o.infected) t += b ? '1' : '0';
        for (uint64_t n : o.by_group) t += " " + std::to_string(n);
        return t + " next " + std::to_string(o.next);
      };
      ASSERT_EQ(got, want) << "from position " << offset << "\n" << show(got) << "\n" << show(want);
      infections += std::count(want.infected.begin(), want.infected.end(), true);
    }
    EXPECT_GT(infections, 1000u) << "hits are common";
  }
}

TEST_F(Steps, WeekendIllnessIsCountedAtNight) {
  Agent& a = agent(9);
  infect_at_peak(a, 1.0);  // ill at its next step
  simulateDaytimeWeekend(world_->run(p_));
  ASSERT_TRUE(a.isIll());
  EXPECT_EQ(world_->stats.day.illness_incidence, 0u);
  simulateNighttime(world_->run(p_));
  EXPECT_EQ(world_->stats.day.illness_incidence, 1u);
  EXPECT_EQ(world_->stats.day.detected_incidence, 1u) << "Detection defaults to 1";
}

TEST_F(Steps, AntiviralCoursesAdvanceOnWeekdaysOnly) {
  p_.Response_delay = 0;
  Agent& a = agent(9);
  a.GTAP_administer(1.0);
  simulateDaytimeWeekend(world_->run(p_));
  EXPECT_EQ(a.getAVState(), AVStates::ExposedAV);
  EXPECT_EQ(world_->stats.day.AV_doses, 0);
  simulateDaytime(world_->run(p_));
  EXPECT_EQ(a.getAVState(), AVStates::AV_prophylaxis);
  EXPECT_EQ(world_->stats.day.AV_doses, 1);
}

// The limit of a probability is the first output that misses: every output
// below it hits, it and every one above miss; none for nothing, all above 1.
TEST(PooledPasses, LimitIsTheFirstOutputThatMisses) {
  constexpr double kMax = 2147483647.0;
  const double cases[] = {0.5,         0.25,        1e-9,        1e-300,
                          4.9e-324,    1.0 / kMax,  2.0 / kMax,  12345.0 / kMax,
                          0.999999999, 1.0 - 1e-16, 0.1 + 1e-17, 0.3,
                          0.7};
  for (const double p : cases) {
    for (const double q : {p, std::nextafter(p, 0.0), std::nextafter(p, 1.0)}) {
      if (q == 0.0) continue;  // below the least subnormal
      SCOPED_TRACE(q);
      const uint32_t t = parallel::limit_of(q);
      ASSERT_GT(t, 0u);
      ASSERT_LT(t, 1u << 31);
      EXPECT_TRUE(rng::happens(q, static_cast<int32_t>(t - 1)));
      EXPECT_FALSE(rng::happens(q, static_cast<int32_t>(t)));
      EXPECT_EQ(parallel::last_hit_of(q), static_cast<int32_t>(t - 1));
    }
  }
  // The planners' probabilities: a group's times an isolation factor (a float)
  // and the vaccines' and antivirals' multipliers, as many as a pass forms,
  // and those whose scaled value is an integer (the rounding case).
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> exposed(0.0, 0.2);
  const double factors[] = {1.0,
                            static_cast<float>(0.1),
                            static_cast<float>(0.25),
                            static_cast<float>(0.7),
                            1.0 - 0.7,
                            1.0 - 0.3};
  for (int i = 0; i < 20000; ++i) {
    const double q = i % 100 == 0 ? std::floor(exposed(gen) * kMax) / kMax
                                  : exposed(gen) * factors[i % 6] * factors[i / 6 % 6];
    if (!(q > 0.0)) continue;
    const uint32_t t = parallel::limit_of(q);
    ASSERT_TRUE(rng::happens(q, static_cast<int32_t>(t - 1))) << q;
    ASSERT_FALSE(rng::happens(q, static_cast<int32_t>(t))) << q;
  }
  for (const double none : {0.0, -0.5, std::nan("")}) EXPECT_EQ(parallel::last_hit_of(none), -1);
  EXPECT_EQ(parallel::limit_of(1.0), (1u << 31) - 1) << "the greatest output is 1, not below 1";
  EXPECT_EQ(parallel::limit_of(1.5), 1u << 31);
}

// A town of 20,000 (five chunks of a pass, more than a two-thread pool's slots):
// households of four (a worker, a senior, a pupil, a toddler), clusters of
// eight households, three districts (agents 8,000 to 11,999 in district 12).
eptest::Inputs large_town() {
  eptest::Inputs in;
  in.cd = "10 1\n11 1\n12 1\n";
  in.school = "12 5 450\n";
  constexpr int kAge[4] = {3, 4, 1, 0}, kPlace[4] = {7, 0, -12, 0};
  for (int i = 0; i < 20000; ++i)
    in.population += person(kAge[i % 4], 1 + i / 4, 1 + i / 32, kPlace[i % 4], 10 + i / 4000 % 3);
  return in;
}

// A week's start: the run's course values, vaccines and prophylaxis on some
// agents, and one agent in 37 infected outside district 12.
void start_week(eptest::World& w, const Parameters& p) {
  Agent& any = w[0];  // the run's course values, whatever a test before set
  any.setLATENT_PERIOD_(0);
  any.setPERCENT_SYMPTOMATIC(0.67);
  any.setCHILD_PERCENT_SYMPTOMATIC(0.134);
  any.setASYMPTOMATIC_INFECTIVITY_(0.3);
  for (Agent& a : w.agents) {  // before the run's start, which draws each course with them
    a.setPEAK_VIRAL_TITER_(2 + a.getID() % 5);
    a.setINFECTION_PERIOD_(12 + a.getID() % 7);
  }
  w.start_run(99);
  InfectedRoster::clear();
  AntiviralCourses::clear();
  for (CensusDistrict& cd : w.groups.census_districts) {
    cd.uninfect_CD();
    cd.is_not_newly_infected();
  }
  for (Agent& a : w.agents) {
    const uint64_t id = a.getID();
    if (id % 7 == 0) a.setVacState(VacStates::vaccinated_general);
    if (id % 11 == 0) a.setVacState(VacStates::vaccinated_priority);
    if (id % 13 == 0) a.setAVState(AVStates::AV_prophylaxis);
  }
  for (size_t id = 0; id < w.agents.size(); id += 37) {
    if (id / 4000 % 3 == 2) continue;  // district 12's first infections come in the passes
    w[id].infect(p.disease());
    w[id].step();
  }
}

void put(std::vector<int64_t>& out, const auto& counts) {
  out.insert(out.end(), counts.begin(), counts.end());
}

// The day's counts a pass may raise.
void put_day(std::vector<int64_t>& out, const eptest::World& w) {
  const DailyStatistics& d = w.stats.day;
  put(out, std::array{d.infected_incidence, d.infected_incidence_VACge, d.infected_incidence_VACpr,
                      d.illness_incidence, d.detected_incidence, d.infected_prevalence,
                      d.illness_prevalence, d.detected_prevalence, d.number_removed});
  put(out, d.ag_infection_incidence);
  put(out, d.ag_infection_incidence_VACge);
  put(out, d.ag_infection_incidence_VACpr);
  put(out, d.ag_infection_prevalence);
  put(out, d.sla_infection_incidence);
  put(out, d.sla_infected_prevalence);
  put(out, w.stats.run.cumulative_infected_in_group);
}

// Every agent's course, the districts, the roster and the stream's next draws.
void put_end(std::vector<int64_t>& out, eptest::World& w) {
  for (const Agent& a : w.agents) {
    put(out, std::array<int64_t, 4>{a.getState(), a.getIncubatingPeriod(),
                                    a.getStepsSinceInfection(), a.isInfectedPrior()});
  }
  for (const CensusDistrict& cd : w.groups.census_districts) {
    put(out, std::array<int64_t, 3>{static_cast<int64_t>(cd.get_n_infecteds_tot()),
                                    cd.is_CD_infected(), cd.is_CD_newly_infected()});
  }
  put(out, InfectedRoster::current(w.agents));
  put(out, std::array{rng::rand(), rng::rand(), rng::rand()});
}

// The pool's ranges, as the driver hands them to the distribution.
// Everything a week of plain days leaves that a pass may touch: the daily
// counts, every agent's course, the districts, the roster and the stream.
// With antivirals offered (members given), the days end with the
// distribution, the weekend's walk comes in, and every agent's antiviral
// state, the doses and the course list are kept too. On `pool`, if any.
std::vector<int64_t> plain_week(eptest::World& w, Parameters& p, parallel::PassPool* pool,
                                const GroupMembers* members = nullptr,
                                size_t* most_courses = nullptr) {
  start_week(w, p);
  std::vector<int64_t> out;
  const auto put = [&out](const auto& counts) { ::put(out, counts); };
  AntiviralRound round;
  const RangeThreads threads = pool != nullptr ? RangeThreads::of(*pool) : RangeThreads{};
  for (int day = 0; day < 7; ++day) {
    w.stats.day = DailyStatistics(w.groups.statistical_local_areas.size());
    reZero(w.groups, w.stats);
    if (members != nullptr && day == 3) {
      step_and_detect(w.run(p, pool), true);  // the intervention days' walk
    } else if (members != nullptr && day >= 5) {
      simulateDaytimeWeekend(w.run(p, pool));
    } else {
      simulateDaytime(w.run(p, pool));
    }
    simulateNighttime(w.run(p, pool));
    const DailyStatistics& d = w.stats.day;
    if (members != nullptr) {
      *most_courses = std::max(*most_courses, AntiviralCourses::current(w.agents).size());
      testing::internal::CaptureStdout();
      dynamic_intervention(w.agents, p, d, *members, round, pool != nullptr ? &threads : nullptr);
      testing::internal::GetCapturedStdout();
      put(std::array<int64_t, 1>{d.AV_doses});
      for (const Agent& a : w.agents)
        put(std::array<int64_t, 2>{a.getAVState(), a.getStepsSinceAVExposure()});
      put(AntiviralCourses::current(w.agents));
      put(round.cases);
    }
    put_day(out, w);
  }
  put_end(out, w);
  return out;
}

// Three times the default rates at work and at home (and in the cluster): an
// epidemic within the week.
void triple_rates(TransmissionRates& r, bool cluster) {
  for (double& x : r.working) x *= 3;
  for (auto& row : r.household)
    for (double& x : row) x *= 3;
  if (!cluster) return;
  for (auto& row : r.cluster)
    for (double& x : row) x *= 3;
}

// The week again, week(&pool), on pools of 2 and 5 threads with every walk
// shared out, however small its roster, and on 5 with the small ones alone:
// each the same as on one thread.
template <typename Week>
void expect_pooled_weeks_match(eptest::World& w, const std::vector<int64_t>& alone, Week week) {
  struct Pooled {
    uint32_t threads;
    size_t alone_below;
  };
  for (const Pooled c : {Pooled{2, 0}, Pooled{5, 0}, Pooled{5, parallel::PassPool::kAloneBelow}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, alone below " << c.alone_below);
    parallel::PassPool pool(c.threads, w.groups, Agent::stores());
    pool.set_alone_below(c.alone_below);
    const std::vector<int64_t> pooled = week(&pool);
    ASSERT_EQ(pooled.size(), alone.size());
    const auto [a, b] = std::mismatch(pooled.begin(), pooled.end(), alone.begin());
    EXPECT_TRUE(a == pooled.end())
        << "first difference at " << a - pooled.begin() << ": " << *a << " against " << *b;
  }
}

// The passes shared out on a pool draw, infect and count exactly as on one
// thread: many infections a pass, in every course class, across chunks and
// the stream's batches, with the ring of chunks reused.
TEST(PooledPasses, PlainWeekMatchesOneThread) {
  eptest::World w(large_town());
  triple_rates(w.groups.rates, true);
  Parameters p;
  p.VEs_1 = 0.3;
  p.VEs_2 = 0.2;
  p.AVEs = 0.4;
  p.VEd_1 = 0.5;
  p.VEd_2 = 0.25;
  p.AVEd = 0.6;
  const std::vector<int64_t> alone = plain_week(w, p, nullptr);
  ASSERT_GT(w.stats.run.cumulative_infected_in_group[MixingGroups::GroupHousehold], 1000u);
  ASSERT_GT(w.stats.run.cumulative_infected_in_group[MixingGroups::GroupClass], 100u);
  expect_pooled_weeks_match(w, alone,
                            [&](parallel::PassPool* pool) { return plain_week(w, p, pool); });
}

// With antivirals offered a detection starts a course and lists the case for
// the distribution, whose offers draw: the walks split around their draws,
// the course step by ranges and the offers worked out on the pool leave every
// state, list and draw as on one thread.
TEST(PooledPasses, AntiviralWeekMatchesOneThread) {
  eptest::World w(large_town());
  triple_rates(w.groups.rates, false);
  Parameters p;
  p.Detection = 0.6;
  p.Detection_asymp = 0.2;
  p.AVEs = 0.4;
  p.AVEi = 0.5;
  p.AVEd = 0.6;
  p.GTAP = 0.3;
  p.TAP = 0.7;
  p.Response_delay = 1;
  p.AV_SLAs = {1};
  const GroupMembers members(w.agents, w.groups);
  size_t most = 0;
  const std::vector<int64_t> alone = plain_week(w, p, nullptr, &members, &most);
  ASSERT_GT(most, parallel::PassPool::kAloneBelow) << "too few courses for the pool's course step";
  expect_pooled_weeks_match(w, alone, [&](parallel::PassPool* pool) {
    return plain_week(w, p, pool, &members, &most);
  });
}

// Three times the default rates, and a cluster's children and adults apart:
// the default rates are the same for both, which would hide an adult's draw
// made against a child's probability.
void distancing_rates(TransmissionRates& r) {
  triple_rates(r, true);
  r.cluster[0][0] *= 2.0;
  r.cluster[1][1] *= 0.5;
}

// Distancing's factors and, for the agents their multipliers leave on other
// paths, case isolation's and quarantine's: isolation's community factor is
// distancing's (such an agent copies the distanced limits by night with its
// own home factor), its work factor is not.
Parameters distancing_parameters() {
  Parameters p;
  p.VEs_1 = 0.3;
  p.VEs_2 = 0.2;
  p.AVEs = 0.4;
  p.FoI_SD_work = 0.3;
  p.FoI_SD_community = 0.15;
  p.FoI_SD_home = 1.25;
  p.FoI_CI_work = 0.2;
  p.FoI_CI_community = 0.15;
  p.FoI_CI_home = 0.7;
  return p;
}

// Every fifth agent distancing, some of the others isolated or quarantined,
// with their states' factors as the tracker sets them; `counted` is the
// tracker's count of the distancing, which decides whether the passes on a
// pool make the distanced limits.
void distance(eptest::World& w, const Parameters& p, int counted) {
  for (Agent& a : w.agents) {
    const uint64_t id = a.getID();
    a.setIsolationState(id % 5 == 1    ? Isolation_States::SD
                        : id % 17 == 3 ? Isolation_States::CI
                        : id % 19 == 4 ? Isolation_States::HQ
                                       : Isolation_States::nil);
    a.setIsolationFactor_home(p.FoI_SD_home, p.FoI_CI_home, p.FoI_HQ_home, p.FoI_SC_home);
    a.setIsolationFactor_work(p.FoI_SD_work, p.FoI_CI_work, p.FoI_HQ_work, p.FoI_SC_work);
    a.setIsolationFactor_community(p.FoI_SD_community, p.FoI_CI_community, p.FoI_HQ_community,
                                   p.FoI_SC_community);
  }
  w.stats.run.SD_agents = counted;
}

// A week under distancing in the driver's order (the walk that steps and
// detects, the weekdays' pass, the weekend's walk that adds to the night's
// groups a second time, the step before the night), as plain_week keeps it.
std::vector<int64_t> distancing_week(eptest::World& w, Parameters& p, int counted,
                                     parallel::PassPool* pool) {
  start_week(w, p);
  distance(w, p, counted);
  std::vector<int64_t> out;
  for (int day = 0; day < 7; ++day) {
    w.stats.day = DailyStatistics(w.groups.statistical_local_areas.size());
    reZero(w.groups, w.stats);
    step_and_detect(w.run(p, pool), false);
    if (day < 5) {
      simulateDaytime_SD(w.run(p, pool));
    } else {
      simulateDaytimeWeekend_SD(w.run(p, pool));
    }
    step_without_detection(w.run(p, pool));
    simulateNighttime_SD(w.run(p, pool));
    put_day(out, w);
  }
  put_end(out, w);
  return out;
}

// The agents infected in the week whose only multiplier not 1 is
// distancing's, and those distancing with a vaccine or prophylaxis too.
std::pair<int, int> distanced_infections(const eptest::World& w) {
  std::pair<int, int> n{0, 0};
  for (const Agent& a : w.agents) {
    if (a.getIsolationState() != Isolation_States::SD || !a.isInfectedPrior()) continue;
    const bool protected_ =
        a.getVacState() != VacStates::notvaccinated || a.getAVState() != AVStates::Notexposed;
    ++(protected_ ? n.second : n.first);
  }
  return n;
}

// The passes under distancing on a pool draw, infect and count as on one
// thread, with the tracker's count of the distancing on both sides of one
// agent in 16: below it every agent not at 1 forms its own limits (by night
// from its cluster's probabilities), from it on the distanced copy the limits
// made for distancing's factor.
TEST(PooledPasses, DistancingWeekMatchesOneThreadOnBothSidesOfTheThreshold) {
  eptest::World w(large_town());
  distancing_rates(w.groups.rates);
  Parameters p = distancing_parameters();
  p.weekend_daytime_contributions = true;
  const int threshold = static_cast<int>(w.agents.size() / 16 + 1);
  for (const int counted : {threshold - 1, threshold}) {
    SCOPED_TRACE(testing::Message() << counted << " counted distancing");
    const std::vector<int64_t> alone = distancing_week(w, p, counted, nullptr);
    const auto [plain, protected_] = distanced_infections(w);
    ASSERT_GT(plain, 200) << "too few infections of agents only distancing";
    ASSERT_GT(protected_, 50) << "too few infections of distancing agents with other multipliers";
    ASSERT_GT(w.stats.run.cumulative_infected_in_group[MixingGroups::GroupClass], 50u);
    expect_pooled_weeks_match(w, alone, [&](parallel::PassPool* pool) {
      return distancing_week(w, p, counted, pool);
    });
  }
}

// The distanced limits are made, from the tracker's count of one agent in 16
// on, for the factor the distancing agents hold (a float), and each is the
// limit of its group's probability times that factor, as a distancing agent
// forms it on one thread (its vaccines' and antivirals' multipliers by 1.0).
TEST(PooledPasses, DistancedLimitsAreTheLimitsOfTheDistancedProducts) {
  eptest::World w(large_town());
  distancing_rates(w.groups.rates);
  const Parameters p = distancing_parameters();
  const Groups& g = w.groups;
  const ExposureLimits& made = Agent::stores().exposure_limits;
  using parallel::limit_of;
  parallel::PassPool pool(3, w.groups, Agent::stores());
  const int threshold = static_cast<int>(w.agents.size() / 16 + 1);
  for (const int counted : {threshold - 1, threshold}) {
    SCOPED_TRACE(testing::Message() << counted << " counted distancing");
    start_week(w, p);
    distance(w, p, counted);
    reZero(w.groups, w.stats);
    step_and_detect(w.run(p, &pool), false);
    simulateDaytime_SD(w.run(p, &pool));
    const ExposureLimits::Distanced& d = made.distanced;
    const double work = w[1].getIsolationFactor_work();  // agent 1 distances
    ASSERT_NE(work, p.FoI_SD_work) << "the test needs a factor a float does not hold exactly";
    if (counted < threshold) {
      EXPECT_TRUE(std::isnan(d.factor));
    } else {
      ASSERT_EQ(d.factor, work);
      const std::pair<const wg_map_type*, const std::vector<uint32_t>*> kinds[] = {
          {&g.working_groups, &d.work},
          {&g.schools, &d.schools},
          {&g.grades, &d.grades},
          {&g.classes, &d.classes}};
      int exposed = 0;
      for (const auto& [groups, limits] : kinds) {
        ASSERT_EQ(limits->size(), groups->size());
        for (size_t i = 0; i < groups->size(); ++i) {
          const double joint = (*groups)[i].getProbabilityOfTransmission();
          exposed += joint < 1.0;
          ASSERT_EQ((*limits)[i], limit_of((1.0 - joint) * work * 1.0 * 1.0)) << i;
        }
      }
      EXPECT_GT(exposed, 3) << "no group with anyone infectious";
    }
    simulateNighttime_SD(w.run(p, &pool));
    const double community = w[1].getIsolationFactor_community();
    if (counted < threshold) {
      EXPECT_TRUE(std::isnan(d.factor));
      continue;
    }
    ASSERT_EQ(d.factor, community);
    ASSERT_EQ(d.clusters.size(), g.household_clusters.size());
    int exposed = 0;
    for (size_t i = 0; i < g.household_clusters.size(); ++i) {
      const HouseholdCluster& c = g.household_clusters[i];
      const CensusDistrict& cd = g.census_districts[c.getCD()];
      const double adult = 1.0 - c.getProbabilityOfTransmission(true);
      exposed += adult > 0.0;
      const ExposureLimits::Cluster expected = {
          limit_of(adult * community * 1.0 * 1.0),
          limit_of((1.0 - c.getProbabilityOfTransmission(false)) * community * 1.0 * 1.0),
          limit_of((1.0 - cd.getProbabilityOfTransmission()) * community * 1.0 * 1.0),
          limit_of((1.0 - g.statistical_local_areas[cd.getSLA()].getProbabilityOfTransmission()) *
                   community * 1.0 * 1.0)};
      const ExposureLimits::Cluster& got = d.clusters[i];
      ASSERT_EQ(std::tie(got.adult, got.child, got.district, got.sla),
                std::tie(expected.adult, expected.child, expected.district, expected.sla))
          << "cluster " << i;
    }
    EXPECT_GT(exposed, 3) << "no cluster with anyone infectious";
  }
}

}  // namespace
