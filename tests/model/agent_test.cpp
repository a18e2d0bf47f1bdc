/*
 * Exercises the agent: its predicates, the course of an infection up to removal, the viral load
 * and infectiousness along it, detection and antiviral courses. The early tests use lone agents;
 * the AgentInWorld tests use a two-person world, because infecting, stepping and detecting also
 * change the household, workplace or district. Random outcomes are made certain with fractions of
 * 0 or 1, or compared under equal seeds, since the number of draws taken is part of the behaviour.
 * Several tests depend on the order of init(), the setters and infect(), as init() and infect()
 * draw from the values set before them.
 */
#include "model/agent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/parameters.h"
#include "base/random.h"
#include "tests/population/population_fixture.h"

namespace {

using eptest::draws_used;
using eptest::person;
using eptest::lines_of;

TEST(AgentPredicates, StudentAndTeacherNeedExactlyThreeWorkingGroups) {
  // One addWG call followed by addSchoolWG calls makes up n_wgs, so 3 means one plus two. At that
  // count age decides the role: 65+ is still a teacher, while ages 0 to 4 are neither student nor
  // teacher.
  struct Case {
    AgeGroup ag;
    int n_wgs;
    bool child, student, teacher;
  };
  const Case cases[] = {
      {AgeGroups::Age0to4, 3, true, false, false},   {AgeGroups::Age5to18, 3, true, true, false},
      {AgeGroups::Age5to18, 1, true, false, false},  {AgeGroups::Age5to18, 0, true, false, false},
      {AgeGroups::Age19to29, 3, false, false, true}, {AgeGroups::Age30to64, 3, false, false, true},
      {AgeGroups::Age65Plus, 3, false, false, true}, {AgeGroups::Age30to64, 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "age group " << c.ag << ", " << c.n_wgs << " groups");
    Agent a(0, c.ag);
    if (c.n_wgs > 0) a.addWG(true, 0);
    for (int k = 1; k < c.n_wgs; ++k) a.addSchoolWG(0);
    EXPECT_EQ(a.isChild(), c.child);
    EXPECT_EQ(a.isAdult(), !c.child);
    EXPECT_EQ(a.isStudent(), c.student);
    EXPECT_EQ(a.isTeacher(), c.teacher);
  }
}

// Making an agent record touches no store: the records of the agent with its
// identifier stay as they are, and no store grows for it.
TEST(AgentRecords, AnAgentMadeOutsideAStoreLeavesTheStoresAsTheyWere) {
  eptest::Bare bare;
  Agent& first = bare.add(0, AgeGroups::Age30to64);
  first.setState(DiseaseStates::StateSymptomatic);
  // Shares identifier 0 but not the age group, so a constructor that wrote initial values would
  // wipe the symptomatic state set above.
  const Agent same_id(0, AgeGroups::Age5to18);
  EXPECT_EQ(first.getState(), DiseaseStates::StateSymptomatic) << "its records are not reset";
  // Identifier 5 lies past the single record in each store; growing to fit it would show as a size
  // of 6.
  const Agent beyond(5, AgeGroups::Age65Plus);
  EXPECT_EQ(bare.stores.hot.size(), 1u) << "no store grows";
  EXPECT_EQ(bare.stores.cold.size(), 1u);
  EXPECT_EQ(bare.stores.isolation.size(), 1u);
}

TEST(AgentPredicates, OnlyAsymptomaticAndSymptomaticAreInfected) {
  const std::pair<DiseaseState, bool> cases[] = {
      {DiseaseStates::StateSusceptible, false}, {DiseaseStates::StateAsymptomatic, true},
      {DiseaseStates::StateSymptomatic, true},  {DiseaseStates::StateRemoved, false},
      {DiseaseStates::StateWithdrawn, false},
  };
  eptest::Bare bare;
  Agent& a = bare.add(0, AgeGroups::Age30to64);
  for (const auto& [state, infected] : cases) {
    a.setState(state);
    EXPECT_EQ(a.isInfected(), infected) << "state " << state;
  }
}

TEST(AgentFields, FractionsAreStoredSinglePrecision) {
  eptest::Bare bare;
  Agent& a = bare.add(0, AgeGroups::Age30to64);
  a.setPERCENT_SYMPTOMATIC(0.67);
  // 0.67 has no exact single-precision form and widens to 0.6700000166893005; a field kept in
  // double would return 0.67 and fail.
  EXPECT_EQ(a.getPERCENT_SYMPTOMATIC(), 0.6700000166893005);
  a.setCHILD_PERCENT_SYMPTOMATIC(0.134);
  EXPECT_EQ(a.getCHILD_PERCENT_SYMPTOMATIC(), static_cast<double>(0.134f));
}

TEST(ViralLoad, CurveRisesFromLatentPeriodAndFallsToInfectionEnd) {
  struct Case {
    uint32_t L, P, I;
    int32_t t;
    double load;
  };
  const Case cases[] = {
      {0, 6, 16, 0, 0.0},  // with no latent period the load at 0 is still 0
      {0, 6, 16, 3, (std::sqrt(10.0) - 1.0) / 9.0},
      {0, 6, 16, 6, 1.0},
      {0, 6, 16, 11, 0.5},
      {0, 6, 16, 16, 0.0},
      {2, 7, 17, 1, 0.0},
      {2, 7, 17, 2, 0.0},
      {2, 2, 10, 1, 0.0},
      {2, 2, 10, 2, 1.0},  // peak at the latent period: the curve starts at 1
      {2, 2, 10, 6, 0.5},
  };
  for (const Case& c : cases) {
    eptest::Bare bare;
    Agent& a = bare.add(0, AgeGroups::Age30to64);
    a.setLATENT_PERIOD_(c.L);
    a.setPEAK_VIRAL_TITER_(c.P);
    a.setINFECTION_PERIOD_(c.I);
    EXPECT_NEAR(a.computeViralLoad(c.t), c.load, 1e-12) << "L=" << c.L << " P=" << c.P << " t=" << c.t;
  }
}

// The rising loads come from a cache of rows made on first use, except for rises
// too long to keep; either way, first read or later, the value is the direct
// expression's, bit for bit.
TEST(ViralLoad, CachedAndUncachedRisesEqualTheDirectExpression) {
  for (const uint32_t rise : {5u, 5000u}) {
    eptest::Bare bare;
    Agent& a = bare.add(0, AgeGroups::Age30to64);
    a.setLATENT_PERIOD_(3);
    a.setPEAK_VIRAL_TITER_(3 + rise);
    // The end lies ten steps past the peak and k stays below the rise, so only the rising part is
    // read.
    a.setINFECTION_PERIOD_(3 + rise + 10);
    for (int pass = 0; pass < 2; ++pass) {
      for (const uint32_t k : {0u, 1u, rise / 2, rise - 1}) {
        const double direct =
            (std::pow(10.0, static_cast<double>(k) / static_cast<double>(rise)) - 1.0) / 9.0;
        EXPECT_EQ(a.computeViralLoad(static_cast<int32_t>(3 + k)), direct)
            << "rise " << rise << " k " << k << " pass " << pass;
      }
    }
  }
}

TEST(ViralLoad, PrintsOneLinePerStepAndZeroAtTheEndWithoutRecovery) {
  eptest::Bare bare;
  Agent& a = bare.add(0, AgeGroups::Age30to64);
  a.setLATENT_PERIOD_(2);
  a.setPEAK_VIRAL_TITER_(4);
  a.setINFECTION_PERIOD_(8);
  testing::internal::CaptureStdout();
  a.printTiterVsTime();
  auto lines = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "titer[0]: 0");
  EXPECT_EQ(lines[2], "titer[2]: 0");
  EXPECT_EQ(lines[4], "titer[4]: 1");
  EXPECT_EQ(lines[6], "titer[6]: 0.5");
  EXPECT_EQ(lines[8], "titer[8]: 0");

  // Peak and end coincide here, so the falling part has no length and its ratio at step 5 would be
  // 0 / 0. The end takes precedence over the peak: the line reads 0, not 1 or nan.
  a.setLATENT_PERIOD_(0);
  a.setPEAK_VIRAL_TITER_(5);
  a.setINFECTION_PERIOD_(5);
  testing::internal::CaptureStdout();
  a.printTiterVsTime();
  const std::string out = testing::internal::GetCapturedStdout();
  lines = lines_of(out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "titer[5]: 0");
  EXPECT_EQ(out.find("nan"), std::string::npos);

  // The longest course listed, then one step more: a summary line.
  a.setLATENT_PERIOD_(4);
  a.setPEAK_VIRAL_TITER_(20);
  a.setINFECTION_PERIOD_(Agent::kTiterLinesListed - 1);
  testing::internal::CaptureStdout();
  a.printTiterVsTime();
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()).size(), Agent::kTiterLinesListed);
  // Above the signed 32-bit range, so the period and its 4000000001 steps have to stay unsigned or
  // wider all the way to the printed line.
  a.setINFECTION_PERIOD_(4000000000u);
  testing::internal::CaptureStdout();
  a.printTiterVsTime();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "titer: 4000000001 steps, more than 10000, not listed: 0 up to step 4, rising to its "
            "peak at step 20, 0 again at step 4000000000\n");
}

// One adult (agent 0, workplace 7) and one child in household 1000.
class AgentInWorld : public testing::Test {
 protected:
  void SetUp() override {
    eptest::Inputs in;
    // Agents are numbered in the order of these rows: the adult is 0 and the child 1. The 0 in
    // place of workplace 7 leaves the child without a working group.
    in.population = person(3, 1000, 100, 7, 10) + person(0, 1000, 100, 0, 10);
    world_ = std::make_unique<eptest::World>(in);
    world_->start_run();
  }
  Agent& adult() { return (*world_)[0]; }
  CensusDistrict& district() { return world_->cd(10); }
  // Sets the fractions for both age bands, so it serves either agent. With the empty effects, 1.0
  // makes a symptomatic course certain and 0.0 rules it out.
  void infect(Agent& a, double symptomatic) {
    a.setPERCENT_SYMPTOMATIC(symptomatic);
    a.setCHILD_PERCENT_SYMPTOMATIC(symptomatic);
    a.infect({});
  }
  Parameters p_;
  std::unique_ptr<eptest::World> world_;
};

// The roster merges what was noted since into its ascending list, each agent
// once, whatever the order and repeats of the notes; identifiers beyond the
// population are dropped.
TEST(InfectedRosterMerge, AscendingEachAgentOnceWithinThePopulation) {
  eptest::Inputs in;
  for (int k = 0; k < 6; ++k) in.population += person(3, 1000 + k, 100, 7, 10);
  eptest::World w(in);
  w.start_run();
  // The roster is static and shared by the whole test program, so entries noted earlier have to go
  // first.
  InfectedRoster::clear();
  for (uint32_t id : {4u, 1u, 4u, 9u}) InfectedRoster::note(id);
  EXPECT_EQ(InfectedRoster::current(w.agents), (std::vector<uint32_t>{1, 4}));
  // 1 is already listed and 5 comes twice; the merge has to put 0 before the old entries and 3
  // between them.
  for (uint32_t id : {5u, 0u, 1u, 3u, 5u}) InfectedRoster::note(id);
  EXPECT_EQ(InfectedRoster::current(w.agents), (std::vector<uint32_t>{0, 1, 3, 4, 5}));
  InfectedRoster::note(2);
  EXPECT_EQ(InfectedRoster::current(w.agents), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(AgentInWorld, InfectAndInitTakeOneDrawWhenNeverSymptomaticAndTwoOtherwise) {
  struct Case {
    const char* name;
    double symptomatic;
    VacState vac;
    AVState av;
    double AVEd, VEd_1, VEd_2;
    int draws;
  };
  // The first draw decides whether the course will be symptomatic, and the second is taken only if
  // it will. An effect of 1 brings the chance to 0, so one draw shows that the effect was applied,
  // and two that it was ignored.
  const Case cases[] = {
      {"symptomatic", 1.0, VacStates::notvaccinated, AVStates::Notexposed, 0, 0, 0, 2},
      {"never symptomatic", 0.0, VacStates::notvaccinated, AVStates::Notexposed, 0, 0, 0, 1},
      {"prophylaxis suppresses", 1.0, VacStates::notvaccinated, AVStates::AV_prophylaxis, 1, 0, 0, 1},
      {"treatment does not", 1.0, VacStates::notvaccinated, AVStates::AV_treatment, 1, 0, 0, 2},
      {"priority vaccine uses VEd_1", 1.0, VacStates::vaccinated_priority, AVStates::Notexposed, 0, 1, 0, 1},
      {"priority vaccine ignores VEd_2", 1.0, VacStates::vaccinated_priority, AVStates::Notexposed, 0, 0, 1, 2},
      {"general vaccine uses VEd_2", 1.0, VacStates::vaccinated_general, AVStates::Notexposed, 0, 0, 1, 1},
  };
  Agent& a = adult();
  a.setPEAK_VIRAL_TITER_(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.init();
    a.setPERCENT_SYMPTOMATIC(c.symptomatic);
    a.setVacState(c.vac);
    a.setAVState(c.av);
    EXPECT_EQ(draws_used(777, [&] { a.infect({c.VEd_1, c.VEd_2, c.AVEd}); }), c.draws);
    EXPECT_EQ(a.getIncubatingPeriod(), c.draws == 2 ? 9 : -1);
    EXPECT_EQ(a.getState(), DiseaseStates::StateAsymptomatic);
    EXPECT_TRUE(a.isInfectedPrior());
  }

  // init() draws the same way, from the fraction of the agent's own age band.
  Agent& child = (*world_)[1];
  child.setPEAK_VIRAL_TITER_(9);
  // The two fractions are opposed, so using the adult one for a child would take two draws and
  // give 9 instead of -1.
  child.setPERCENT_SYMPTOMATIC(1.0);
  child.setCHILD_PERCENT_SYMPTOMATIC(0.0);
  EXPECT_EQ(draws_used(5, [&] { child.init(); }), 1);
  EXPECT_EQ(child.getAVEdIllnessSupression(), -1);
  child.setCHILD_PERCENT_SYMPTOMATIC(1.0);
  EXPECT_EQ(draws_used(5, [&] { child.init(); }), 2);
  EXPECT_EQ(child.getAVEdIllnessSupression(), 9);
}

// A pass that draws on one thread and infects on others splits infect() in
// two: the course's chance by class, compared with the same draw, then
// infectDrawn. Every class, over seeds on both sides of each chance, leaves the
// agent, its district and the stream as infect() does.
TEST_F(AgentInWorld, DrawnInfectionMatchesInfectForEveryCourseClass) {
  const double AVEd = 0.5, VEd_1 = 0.25, VEd_2 = 0.75;
  const VacState vacs[] = {VacStates::notvaccinated, VacStates::vaccinated_general,
                           VacStates::vaccinated_priority};
  const AVState avs[] = {AVStates::Notexposed, AVStates::AV_prophylaxis, AVStates::AV_treatment};
  // next_draw is what the generator yields after the infection, so it exposes a way that took more
  // or fewer draws than the other. The defaulted comparison takes in a field added later without
  // further code.
  struct Outcome {
    DiseaseState state;
    int32_t incubating;
    bool prior;
    uint64_t district_count;
    bool district_new;
    int32_t next_draw;
    bool operator==(const Outcome&) const = default;
  };
  std::set<uint32_t> classes;
  for (Agent* a : {&adult(), &(*world_)[1]}) {
    a->setPEAK_VIRAL_TITER_(9);
    a->setPERCENT_SYMPTOMATIC(0.6);
    a->setCHILD_PERCENT_SYMPTOMATIC(0.3);
    for (VacState vac : vacs) {
      for (AVState av : avs) {
        int symptomatic = 0;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
          SCOPED_TRACE(testing::Message() << a->getID() << " " << vac << " " << av << " " << seed);
          const auto run = [&](bool drawn) {
            world_->start_run(seed);
            // Clears the mark so that district_new reflects this infection alone.
            district().is_not_newly_infected();
            a->setVacState(vac);
            a->setAVState(av);
            if (drawn) {
              const double u = rng::uniform();
              const bool s = u < Agent::symptomaticChance(a->courseClass(), {VEd_1, VEd_2, AVEd});
              // infect() takes a second draw for a symptomatic course; it is taken and dropped
              // here to keep the stream in step.
              if (s) (void)rng::uniform();
              a->infectDrawn(s);
            } else {
              a->infect({VEd_1, VEd_2, AVEd});
            }
            return Outcome{a->getState(),
                           a->getIncubatingPeriod(),
                           a->isInfectedPrior(),
                           district().get_n_infecteds_tot(),
                           district().is_CD_newly_infected(),
                           rng::rand()};
          };
          const Outcome direct = run(false);
          EXPECT_EQ(run(true), direct);
          symptomatic += direct.incubating >= 0;
        }
        // Both outcomes must occur among the 40 seeds, or the comparison would have covered one
        // branch only.
        EXPECT_GT(symptomatic, 0);
        EXPECT_LT(symptomatic, 40);
        classes.insert(a->courseClass());
      }
    }
  }
  // Two agents, three vaccine states and three antiviral states make 18 combinations; with
  // treatment counted as no antivirals, at most 12 classes remain. As many distinct values as
  // kCourseClasses, with the largest below it, means they run from 0 without gaps and can index an
  // array of that size.
  EXPECT_EQ(classes.size(), Agent::kCourseClasses) << "treatment shares the class of no antivirals";
  EXPECT_LT(*classes.rbegin(), Agent::kCourseClasses);
}

TEST_F(AgentInWorld, InitClearsInfectionComplianceAndIsolation) {
  Agent& a = adult();
  // The states, factors and clock are first moved off their initial values, so one that init()
  // skipped would show up below.
  infect(a, 1.0);
  a.setIllnessDetected(true);
  a.setSDState(SD_States::SD_compliant);
  a.setCIState(CI_States::CI_compliant);
  a.setHQState(HQ_States::HQ_compliant);
  a.setSCState(SC_States::SC_parent);
  a.setComplianceState(Compliance_States::SD_CI_HQ);
  a.setIsolationState(Isolation_States::HQ);
  a.setIsolationFactor_home(2, 2, 2, 2);
  a.setIsolationFactor_work(0, 0, 0, 0);
  a.setIsolationFactor_community(0.1, 0.1, 0.1, 0.1);
  a.setHQclock(5);
  a.init();
  EXPECT_TRUE(a.isSusceptible());
  EXPECT_FALSE(a.isInfectedPrior());
  EXPECT_FALSE(a.isIllnessDetected());
  EXPECT_EQ(a.getSDState(), SD_States::SD_noncompliant);
  EXPECT_EQ(a.getCIState(), CI_States::CI_noncompliant);
  EXPECT_EQ(a.getHQState(), HQ_States::HQ_noncompliant);
  EXPECT_EQ(a.getSCState(), SC_States::SC_nil);
  EXPECT_EQ(a.getComplianceState(), Compliance_States::nil);
  EXPECT_EQ(a.getIsolationState(), Isolation_States::nil);
  EXPECT_EQ(a.getIsolationFactor_home(), 1.0f);
  EXPECT_EQ(a.getIsolationFactor_work(), 1.0f);
  EXPECT_EQ(a.getIsolationFactor_community(), 1.0f);
  EXPECT_EQ(a.getHQclock(), 0);
  EXPECT_EQ(a.getStepsSinceInfection(), 0u);
}

// The n-th step() deals with step n - 1 of the course, so a peak of 6 shows as illness at step 7
// and a period of 16 as removal at step 17. Prophylaxis or treatment takes two off the period: 16
// - 2 + 1 = 15. For a period of 1, an unsigned 1 - 2 would wrap to a huge number and the agent
// would stay infected, so the subtraction has to stop at 0.
TEST_F(AgentInWorld, StepTurnsIllAfterPeakAndRemovesAfterInfectionPeriod) {
  struct Case {
    const char* name;
    uint32_t peak;
    double symptomatic;
    AVState av;
    int ill_step;  // 0: never
    int removed_step;
    uint32_t period = 16;
  };
  const Case cases[] = {
      {"symptomatic", 6, 1.0, AVStates::Notexposed, 7, 17},
      {"never symptomatic", 6, 0.0, AVStates::Notexposed, 0, 17},
      {"peak at 0 never turns ill", 0, 1.0, AVStates::Notexposed, 0, 17},
      {"prophylaxis removes two steps earlier", 6, 1.0, AVStates::AV_prophylaxis, 7, 15},
      {"treatment removes two steps earlier", 6, 1.0, AVStates::AV_treatment, 7, 15},
      {"waiting for antivirals does not", 6, 1.0, AVStates::ExposedAV, 7, 17},
      // A course shorter than the two steps antivirals take off ends at once.
      {"treatment on a course of 1", 0, 1.0, AVStates::AV_treatment, 0, 1, 1},
      {"prophylaxis on a course of 0", 0, 1.0, AVStates::AV_prophylaxis, 0, 1, 0},
      {"treatment on a course of 2", 0, 1.0, AVStates::AV_treatment, 0, 1, 2},
      {"treatment on a course of 3", 0, 1.0, AVStates::AV_treatment, 0, 2, 3},
  };
  Agent& a = adult();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.init();
    a.setPEAK_VIRAL_TITER_(c.peak);
    a.setINFECTION_PERIOD_(c.period);
    infect(a, c.symptomatic);
    a.setAVState(c.av);
    EXPECT_EQ(district().get_n_infecteds_tot(), 1u);
    int ill = 0, removed = 0;
    // Twenty steps reach past the latest removal at 17, so an agent that is not removed fails the
    // test instead of hanging it.
    for (int s = 1; s <= 20 && removed == 0; ++s) {
      a.step();
      if (ill == 0 && a.isIll()) {
        ill = s;
        EXPECT_TRUE(a.isNewIllness());
      }
      if (a.isRemoved()) removed = s;
    }
    EXPECT_EQ(ill, c.ill_step);
    EXPECT_EQ(removed, c.removed_step);
    EXPECT_EQ(district().get_n_infecteds_tot(), 0u);
  }
}

TEST_F(AgentInWorld, DistrictFlagsFollowFirstInfectionAndLastRemoval) {
  Agent& a = adult();
  Agent& b = (*world_)[1];
  for (Agent* x : {&a, &b}) x->setINFECTION_PERIOD_(1);  // removed at the second step
  infect(a, 0.0);
  EXPECT_TRUE(district().is_CD_newly_infected());
  EXPECT_TRUE(district().is_CD_infected());
  // Only the new-infection mark is cleared while the district stays infected, so a second
  // infection that set it again would be seen.
  district().is_not_newly_infected();
  infect(b, 0.0);
  EXPECT_FALSE(district().is_CD_newly_infected()) << "only the first infection marks the district";
  a.step();
  a.step();
  EXPECT_TRUE(district().is_CD_infected());
  b.step();
  b.step();
  EXPECT_FALSE(district().is_CD_infected());
  EXPECT_EQ(district().get_n_infecteds_tot(), 0u);

  // The count is back at 0, so this is a first infection again and sets the mark.
  a.init();
  infect(a, 0.0);
  a.step();
  a.step();
  EXPECT_FALSE(district().is_CD_infected());
  EXPECT_TRUE(district().is_CD_newly_infected()) << "removal leaves the new-infection mark";
}

TEST_F(AgentInWorld, DetectedAgentMarksHouseholdEveryStepAndRecordsRecovery) {
  Agent& a = adult();
  a.setINFECTION_PERIOD_(3);
  infect(a, 0.0);
  a.setIllnessDetected(true);
  for (int s = 1; s <= 4; ++s) {
    // Wipes the group marks, so the household can only be marked again by this step. Step 4 is the
    // one that removes the agent (period 3 + 1), and it still marks.
    reZeroGroups(world_->groups);
    a.step();
    EXPECT_TRUE(a.getHH().getSymptomaticInfection()) << "step " << s;
  }
  EXPECT_TRUE(a.isRemoved());
  // Recovery moves the agent from detected now to detected before, the condition under which the
  // vaccination queue drops it.
  EXPECT_TRUE(a.wasIllnessDetected());
  EXPECT_FALSE(a.isIllnessDetected());
}

TEST_F(AgentInWorld, FactorCombinesLoadVaccineAntiviralAndAsymptomaticReductions) {
  struct Case {
    const char* name;
    double symptomatic;
    VacState vac;
    AVState av;
    double times_load;
  };
  // times_load is what remains of the viral load: 0.38 under antivirals, 0.32 with the priority
  // vaccine and 0.614 with the general one, multiplied when they apply together. The 0.3 is a
  // float widened to double, because it differs from the double 0.3 by about 1e-8, far more than
  // the tolerance.
  const Case cases[] = {
      {"pre-symptomatic keeps full load", 1.0, VacStates::notvaccinated, AVStates::Notexposed, 1.0},
      {"never symptomatic", 0.0, VacStates::notvaccinated, AVStates::Notexposed, double{0.3f}},
      {"treatment and priority vaccine", 1.0, VacStates::vaccinated_priority, AVStates::AV_treatment,
       0.38 * 0.32},
      {"general vaccine", 1.0, VacStates::vaccinated_general, AVStates::Notexposed, 1.0 - 0.386},
      {"prophylaxis", 1.0, VacStates::notvaccinated, AVStates::AV_prophylaxis, 0.38},
      {"waiting for antivirals", 1.0, VacStates::notvaccinated, AVStates::ExposedAV, 1.0},
  };
  Agent& a = adult();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.init();
    a.setLATENT_PERIOD_(0);
    a.setPEAK_VIRAL_TITER_(6);
    a.setINFECTION_PERIOD_(16);
    infect(a, c.symptomatic);
    a.setVacState(c.vac);
    a.setAVState(c.av);
    // Four steps bring the course to step 3, halfway up to the peak at 6, so the agent is infected
    // but not yet ill.
    for (int s = 0; s < 4; ++s) a.step();
    ASSERT_TRUE(a.isInfected() && !a.isIll());
    EXPECT_NEAR(a.computeFactor(p_.infectiousness()), c.times_load * a.computeViralLoad(3), 1e-12);
  }

  // The load is still above 0 at this point of the course; the state alone brings the factor to 0.
  a.setState(DiseaseStates::StateRemoved);
  EXPECT_EQ(a.computeFactor(p_.infectiousness()), 0.0);
  a.setState(DiseaseStates::StateSusceptible);
  EXPECT_EQ(a.computeFactor(p_.infectiousness()), 0.0);
}

TEST_F(AgentInWorld, FirstStepFactorIsZeroUnlessPeakIsAtZero) {
  Agent& a = adult();
  a.setLATENT_PERIOD_(0);
  a.setPEAK_VIRAL_TITER_(6);
  a.setINFECTION_PERIOD_(16);
  infect(a, 1.0);
  a.step();
  EXPECT_EQ(a.computeFactor(p_.infectiousness()), 0.0);

  Agent& b = (*world_)[1];
  b.setLATENT_PERIOD_(0);
  // With latent period and peak both 0 the curve starts at its top, so the first step already has
  // the full load of 1.
  b.setPEAK_VIRAL_TITER_(0);
  b.setINFECTION_PERIOD_(16);
  infect(b, 1.0);
  b.step();
  EXPECT_EQ(b.computeFactor(p_.infectiousness()), 1.0);
}

TEST_F(AgentInWorld, DaytimeProbabilityIsZeroWithoutWorkingGroups) {
  Agent& child = (*world_)[1];
  ASSERT_EQ(child.getNumWGs(), 0u);
  // Raises the rate at the adult's workplace, so the child's 0 comes from having no group and not
  // from a lack of infected agents.
  world_->workplace(7).addInfectedAgent(world_->groups.rates, 1.0);
  EXPECT_EQ(child.getDaytimeProbabilityOfInfection(), 0.0);
  EXPECT_GT(adult().getDaytimeProbabilityOfInfection(), 0.0);
}

TEST_F(AgentInWorld, AskingForAMissingWorkingGroupIsAnOutOfRangeError) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(adult().getDaytimeProbabilityOfInfection(2), std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Working group vector length: 1 (requested 2)\n");
}

TEST_F(AgentInWorld, DetectionDrawMarksGroupsAndStartsAntiviralsOnlyUnderAProgramme) {
  struct Case {
    const char* name;
    double detection, tap, gtap;
    bool detected;
    AVState av;
  };
  const Case cases[] = {
      {"certain", 1.0, 0.0, 0.0, true, AVStates::Notexposed},
      {"never", 0.0, 0.0, 0.0, false, AVStates::Notexposed},
      {"with TAP", 1.0, 0.5, 0.0, true, AVStates::ExposedAV},
      {"with GTAP", 1.0, 0.0, 0.5, true, AVStates::ExposedAV},
      {"undetected under TAP", 0.0, 1.0, 1.0, false, AVStates::Notexposed},
  };
  Agent& a = adult();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.init();
    a.setAVState(AVStates::Notexposed);
    infect(a, 1.0);
    // Clears marks left by the case before; otherwise an undetected case would still find its
    // groups marked.
    reZeroGroups(world_->groups);
    bool result = false;
    const auto detect = [&] { result = a.Illness_detection(c.detection, {c.tap, c.gtap, 14}); };
    EXPECT_EQ(draws_used(99, detect), 1);
    EXPECT_EQ(result, c.detected);
    EXPECT_EQ(a.isIllnessDetected(), c.detected);
    EXPECT_EQ(a.isNewlyDetected(), c.detected);
    EXPECT_EQ(a.getHH().getSymptomaticInfection(), c.detected);
    EXPECT_EQ(district().getSymptomaticInfection(), c.detected);
    EXPECT_EQ(world_->workplace(7).getSymptomaticInfection(), c.detected);
    EXPECT_EQ(a.getAVState(), c.av);
    if (c.av == AVStates::ExposedAV) {
      // Detection sets the clock to the delay less one, 14 - 1 = 13, so treatment need not wait
      // out the delay.
      EXPECT_EQ(a.getStepsSinceAVExposure(), 13u);
    }
  }
}

TEST_F(AgentInWorld, AdministerDrawOverwritesTheAntiviralState) {
  Agent& a = adult();
  for (bool tap : {false, true}) {
    for (double coverage : {1.0, 0.0}) {
      SCOPED_TRACE(testing::Message() << (tap ? "TAP " : "GTAP ") << coverage);
      a.setAVState(AVStates::ExposedNoAV);
      a.setStepsSinceAVExposure(5);
      // The draw is taken even at a coverage of 0, so the stream moves on equally for agents who
      // get no antivirals.
      EXPECT_EQ(draws_used(3, [&] { tap ? a.TAP_administer(coverage) : a.GTAP_administer(coverage); }), 1);
      if (coverage > 0) {
        EXPECT_EQ(a.getAVState(), AVStates::ExposedAV);
        EXPECT_EQ(a.getStepsSinceAVExposure(), 0u);
      } else {
        EXPECT_EQ(a.getAVState(), AVStates::ExposedNoAV);
      }
    }
  }
}

TEST_F(AgentInWorld, AntiviralCourseTimeline) {
  struct Case {
    const char* name;
    int delay;
    bool detected;  // reached by detection rather than by the distribution
    bool symptomatic;
    // Calls of stepAV are counted from 1, and end_call is the call that ends the course. A
    // selected agent starts on call delay + 1, so 15 or 1, a detected one on call 2 with either
    // delay. Prophylaxis ends 11 calls after its start (15 to 26), treatment 6 calls after (15 to
    // 21).
    int start_call;
    AVState course;
    int end_call;
    AVState end_state;
  };
  const Case cases[] = {
      {"selected, prophylaxis", 14, false, false, 15, AVStates::AV_prophylaxis, 26, AVStates::Notexposed},
      {"selected, treatment", 14, false, true, 15, AVStates::AV_treatment, 21, AVStates::Notexposed},
      {"detected, treatment", 14, true, true, 2, AVStates::AV_treatment, 8, AVStates::DetectedTreated},
      {"selected, no delay", 0, false, false, 1, AVStates::AV_prophylaxis, 12, AVStates::Notexposed},
      {"detected, no delay", 0, true, true, 2, AVStates::AV_treatment, 8, AVStates::DetectedTreated},
  };
  Agent& a = adult();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.setPEAK_VIRAL_TITER_(9);
    a.setPERCENT_SYMPTOMATIC(1.0);
    // Draws from the fraction and peak set just before, so the saved outcome is 9. The infection
    // that follows uses 0.0 and gets -1, which lets the two be told apart when the course ends.
    a.init();  // symptomatic outcome saved for the end of the course
    a.reset_intervention();
    infect(a, 0.0);
    ASSERT_EQ(a.getIncubatingPeriod(), -1);
    // Set by hand, because a course with an incubating period of -1 does not turn ill by itself.
    if (c.symptomatic) a.setState(DiseaseStates::StateSymptomatic);
    if (c.detected) {
      ASSERT_TRUE(a.Illness_detection(1.0, {1.0, 0.0, c.delay}));
    } else {
      a.GTAP_administer(1.0);
    }
    ASSERT_EQ(a.getAVState(), AVStates::ExposedAV);
    int start = 0, end = 0, doses = 0;
    for (int call = 1; call <= 40 && end == 0; ++call) {
      doses += a.stepAV(c.delay);
      if (start == 0 && doses == 1) {
        start = call;
        EXPECT_EQ(a.getAVState(), c.course);
      }
      if (start != 0 && a.getAVState() != c.course) {
        end = call;
        EXPECT_EQ(a.getAVState(), c.end_state);
      }
    }
    EXPECT_EQ(start, c.start_call);
    EXPECT_EQ(end, c.end_call);
    EXPECT_EQ(doses, 1);
    if (c.end_state == AVStates::Notexposed) {
      EXPECT_EQ(a.getIncubatingPeriod(), 9) << "the outcome drawn at init is restored";
    }
  }
}

}  // namespace
