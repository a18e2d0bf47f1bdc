// Compliance draws, the choice of parents during school closure, isolation
// states and factors, and the quarantine clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/parameters.h"
#include "interventions/compliance.h"
#include "interventions/isolation.h"
#include "interventions/measures.h"
#include "interventions/school_closure.h"
#include "model/statistics.h"
#include "steps/parallel_passes.h"
#include "tests/population/population_fixture.h"

namespace {

using eptest::draws_used;
using eptest::person;

// Ids run from 0 to n - 1. The result refers into bare, which must outlive it.
agent_map_type& adults(eptest::Bare& bare, int n) {
  for (int k = 0; k < n; ++k) bare.add(k, AgeGroups::Age30to64);
  return bare.agents;
}

// Case isolation with quarantine, and every measure.
MeasureSet isolating() { return MeasureSet().with(Measure::CI).with(Measure::HQ); }
MeasureSet all() { return isolating().with(Measure::SD).with(Measure::SC); }

// Returns what f printed. GoogleTest allows one capture of stdout at a time, so f must not start
// its own.
std::string quietly(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

class Compliance : public testing::Test {};

// The extreme rates make the outcome certain, yet each assignment still takes one random value per
// agent. The length of the random stream therefore does not depend on the rate.
TEST_F(Compliance, RateOneMakesEveryoneCompliantAndRateZeroNobody) {
  for (double rate : {1.0, 0.0}) {
    SCOPED_TRACE(rate);
    eptest::Bare bare;
    agent_map_type& agents = adults(bare, 20);
    std::string out;
    const auto SD = [&] { out = quietly([&] { assign_SD_compliance(agents, rate); }); };
    // SD starts the text and CI appends to it, so the two must run in this order for the
    // comparison below.
    const auto CI = [&] { out += quietly([&] { assign_CI_compliance(agents, rate); }); };
    EXPECT_EQ(draws_used(11, SD), 20);
    EXPECT_EQ(draws_used(12, CI), 20);
    const int n = rate > 0 ? 20 : 0;
    EXPECT_EQ(out, " ***** SD compliance assigned to " + std::to_string(n) +
                       " agents by assign_SD_compliance()\n ***** CI compliance assigned to " +
                       std::to_string(n) + " agents by assign_CI_compliance()\n");
    // The assignments set only the separate SD and CI states; this call combines them. No
    // quarantine compliance was assigned, so full compliance here ends at SD_CI and not SD_CI_HQ.
    set_Compliance_states_all(agents);
    for (const Agent& a : agents) {
      EXPECT_EQ(a.getSDState(), rate > 0 ? SD_States::SD_compliant : SD_States::SD_noncompliant);
      EXPECT_EQ(a.getComplianceState(), rate > 0 ? Compliance_States::SD_CI : Compliance_States::nil);
    }
  }
}

// At rate 1.0 every draw succeeds, so only the CI state decides: ids 0, 2, 4, 6 and 8 comply,
// which makes the 5 in the printed line.
TEST_F(Compliance, HomeQuarantineOnlyForCaseIsolationCompliantAgents) {
  eptest::Bare bare;
  agent_map_type& agents = adults(bare, 10);
  for (Agent& a : agents) {
    if (a.getID() % 2 == 0) a.setCIState(CI_States::CI_compliant);
  }
  std::string out;
  const auto HQ = [&] { out = quietly([&] { assign_HQ_compliance(agents, 1.0); }); };
  EXPECT_EQ(draws_used(13, HQ), 10)
      << "a draw for every agent, compliant with CI or not";
  EXPECT_EQ(out, "***** HQ compliance assigned to 5 agents by assign_HQ_compliance()\n");
  for (const Agent& a : agents) {
    EXPECT_EQ(a.getHQState() == HQ_States::HQ_compliant, a.getID() % 2 == 0) << a.getID();
  }
}

TEST_F(Compliance, CombinedStateFromTheThreeDraws) {
  struct Case {
    bool ci, hq, sd;
    Compliance_State expected;
  };
  const Case cases[] = {
      {true, true, true, Compliance_States::SD_CI_HQ}, {true, true, false, Compliance_States::CI_HQ},
      {true, false, true, Compliance_States::SD_CI},   {true, false, false, Compliance_States::CI},
      {false, false, true, Compliance_States::SD},     {false, false, false, Compliance_States::nil},
      // HQ without CI does not arise; the previous state stays.
      {false, true, true, Compliance_States::CI},      {false, true, false, Compliance_States::CI},
  };
  for (const Case& c : cases) {
    eptest::Bare bare;
    Agent& a = bare.add(0, AgeGroups::Age30to64);
    // The starting state shows whether the last two rows leave it alone: an evaluation that fell
    // back to SD or nil for HQ without CI would change it.
    a.setComplianceState(Compliance_States::CI);
    a.setCIState(c.ci ? CI_States::CI_compliant : CI_States::CI_noncompliant);
    a.setHQState(c.hq ? HQ_States::HQ_compliant : HQ_States::HQ_noncompliant);
    a.setSDState(c.sd ? SD_States::SD_compliant : SD_States::SD_noncompliant);
    a.eval_Compliance_state();
    EXPECT_EQ(a.getComplianceState(), c.expected) << "CI " << c.ci << " HQ " << c.hq << " SD " << c.sd;
  }
}

// Household 1: pupil 0 with a younger child 1. Household 2: pupil 2, teacher 3
// and adult 4. Household 3: pupil 5 and adult 6.
class SchoolClosure : public testing::Test {
 protected:
  // A place of -12 puts a person at school 12. Agents 0, 2 and 5 in age group 1 are then its
  // students, and agent 3 in age group 3 its teacher. The marks are made here because the search
  // for a parent relies on them.
  void SetUp() override {
    eptest::Inputs in;
    in.school = "12 5 100\n";
    in.population = person(1, 1, 1, -12, 10) + person(0, 1, 1, 0, 10) + person(1, 2, 1, -12, 10) +
                    person(3, 2, 1, -12, 10) + person(3, 2, 1, 0, 10) + person(1, 3, 1, -12, 10) +
                    person(2, 3, 1, 0, 10);
    world_ = std::make_unique<eptest::World>(in);
    world_->start_run();
    const std::string out = quietly([&] { assign_SC_compliance_students_teachers(world_->agents); });
    EXPECT_EQ(out, "...SC applied to 3 students\n...SC applied to 1 teachers\n");
  }
  Agent& agent(size_t id) { return (*world_)[id]; }
  std::unique_ptr<eptest::World> world_;
};

TEST_F(SchoolClosure, StudentsAndTeachersAreMarked) {
  const SC_State expected[] = {SC_States::SC_child, SC_States::SC_nil,   SC_States::SC_child,
                               SC_States::SC_teacher, SC_States::SC_nil, SC_States::SC_child,
                               SC_States::SC_nil};
  for (size_t id = 0; id < 7; ++id) EXPECT_EQ(agent(id).getSCState(), expected[id]) << id;
}

// Pupil 2 has two adults at home, teacher 3 and adult 4. Twenty seeds give the shuffle many
// chances to put adult 4 first, and the teacher, who is at home anyway, must still win.
TEST_F(SchoolClosure, TeacherAtHomeIsPreferredWhateverTheShuffle) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    rng::srand(seed);
    EXPECT_EQ(agent(2).findParent_ID(world_->agents), 3) << "seed " << seed;
  }
  rng::srand(1);
  const int parent = agent(5).findParent_ID(world_->agents);
  EXPECT_EQ(parent, 6);
  // Agent 1 lives with a pupil but carries no student mark itself, so the search answers -1 with a
  // warning.
  std::string out = quietly([&] { EXPECT_EQ(agent(1).findParent_ID(world_->agents), -1); });
  EXPECT_EQ(out, "WARNING: trying to find parent of non-student\n");
}

// With p = 1.0 the drawn adult surely stays at home, with 0.0 surely not. The draws are the same
// in both rounds, since a failed draw costs a value too.
TEST_F(SchoolClosure, ParentsAreDrawnDailyAndStudentsWithoutAdultsWarn) {
  for (double p : {1.0, 0.0}) {
    SCOPED_TRACE(p);
    agent(6).setSCState(SC_States::SC_parent);  // yesterday's choice is released first
    std::string out;
    // Shuffles of households of 2, 3 and 2 take 1 + 2 + 1 values; only adult 6 is drawn for.
    EXPECT_EQ(draws_used(21, [&] { out = quietly([&] { assign_SC_compliance_parents(world_->agents, p); }); }),
              5);
    // Household 1 has no adult and gives both warnings. Household 2 is served by teacher 3, who is
    // neither drawn for nor counted. The number printed is therefore adult 6 alone, 1 or 0.
    EXPECT_EQ(out,
              "WARNING: unable to find parent in student's household\n"
              "WARNING: Something went wrong in findParent_ID(), no parent found\n"
              "***** Parents taking care of children at home: " +
                  std::string(p > 0 ? "1" : "0") + "\n");
    EXPECT_EQ(agent(6).getSCState(), p > 0 ? SC_States::SC_parent : SC_States::SC_nil);
    EXPECT_EQ(agent(4).getSCState(), SC_States::SC_nil);
    EXPECT_EQ(agent(3).getSCState(), SC_States::SC_teacher);
    EXPECT_EQ(agent(1).getSCState(), SC_States::SC_nil);
  }
}

// Day after day from one seed: the walk over everyone, or the kept lists.
std::string closure_days(eptest::World& w, bool kept) {
  // The fixed seed gives both ways the same random stream. The school marks are made again after
  // the restart, as both ways start from them.
  w.start_run(5);
  quietly([&] { assign_SC_compliance_students_teachers(w.agents); });
  // Lives as long as the twelve days, so the lists it keeps are used from one day to the next, but
  // not from one run to another.
  SchoolClosureCare care;
  std::string trace;
  for (int day = 0; day < 12; ++day) {
    trace += quietly([&] {
      if (kept) {
        assign_SC_compliance_parents(w.agents, 0.5, care);
      } else {
        assign_SC_compliance_parents(w.agents, 0.5);
      }
    });
    for (const Agent& a : w.agents) trace += std::to_string(a.getSCState());
    // The next random value shows whether both ways have used the same number of draws so far,
    // which equal states alone would not prove.
    trace += " " + std::to_string(rng::rand()) + "\n";
  }
  return trace;
}

TEST_F(SchoolClosure, KeptListsChooseTheSameParentsWithTheSameDraws) {
  const std::string walked = closure_days(*world_, false);
  EXPECT_EQ(closure_days(*world_, true), walked);
  // These searches keep the comparison from passing on an uneventful run: with rate 0.5 the days
  // must include a chosen parent, none chosen and a failed search.
  EXPECT_NE(walked.find("home: 1"), std::string::npos) << "some days choose a parent";
  EXPECT_NE(walked.find("home: 0"), std::string::npos) << "and some none";
  EXPECT_NE(walked.find("unable to find parent"), std::string::npos) << "a pupil without adults";
}

// Households of 32 members (the most a kept home lists) and of 34 (which take
// the walk's own way), with siblings and many adults to shuffle.
TEST(SchoolClosureHomes, LargeHouseholdsChooseTheSameParentsWithTheSameDraws) {
  eptest::Inputs in;
  in.school = "12 5 100\n";
  // Pupils at school 12, adults working nowhere.
  for (int k = 0; k < 34; ++k) in.population += person(k < 3 ? 1 : 3, 1, 1, k < 3 ? -12 : 0, 10);
  // Two pupils and 30 adults make exactly 32, the last size that is kept; the household before has
  // three pupils and 31 adults, past that size.
  for (int k = 0; k < 32; ++k) in.population += person(k < 2 ? 1 : 3, 2, 1, k < 2 ? -12 : 0, 10);
  eptest::World w(in);
  const std::string walked = closure_days(w, false);
  EXPECT_EQ(closure_days(w, true), walked);
  EXPECT_NE(walked.find("home: 2"), std::string::npos) << "some days both households choose one";
}

// Households of every size from 1 to 9, across the 7 members whose order comes
// from a table: pupils, younger children, adults and teachers in turn, one
// household of pupils and children alone and one whose adults all teach.
TEST(SchoolClosureHomes, SmallHouseholdsOfEverySizeChooseTheSameParentsWithTheSameDraws) {
  eptest::Inputs in;
  in.school = "12 5 100\n";
  // Gives age group and place of member k. Size 1 is a pupil alone, size 2 a pupil and a teacher.
  // Size 6 is two pupils, three people in age groups 3, 2 and 3 without a place, and a teacher
  // last. The pupil test comes first, so every household has somebody who needs care.
  const auto member = [](int size, int k) {
    if (k == 0 || (k == 1 && size >= 3)) return std::pair{1, -12};  // pupil
    if (size % 2 == 0 && k == size - 1) return std::pair{3, -12};   // teacher
    return k % 2 == 0 ? std::pair{3, 0} : std::pair{k % 4 == 1 ? 0 : 2, 0};
  };
  for (int size = 1; size <= 9; ++size) {
    for (int k = 0; k < size; ++k) {
      const auto [age, pow] = member(size, k);
      in.population += person(age, static_cast<uint64_t>(size), 1, pow, 10);
    }
  }
  // Household 10, two pupils and a younger child, for whom the search must fail.
  for (const auto& [age, pow] : {std::pair{1, -12}, {0, 0}, {1, -12}})
    in.population += person(age, 10, 1, pow, 10);
  // Household 11, whose two adults in age groups 3 and 4 are both at the school, so that either
  // can be the teacher at home.
  for (const auto& [age, pow] : {std::pair{1, -12}, {3, -12}, {4, -12}, {0, 0}, {1, -12}})
    in.population += person(age, 11, 1, pow, 10);
  eptest::World w(in);
  const std::string walked = closure_days(w, false);
  EXPECT_EQ(closure_days(w, true), walked);
  EXPECT_NE(walked.find("home: 3"), std::string::npos) << "some days choose several parents";
  EXPECT_NE(walked.find("unable to find parent"), std::string::npos) << "pupils without adults";
}

class Isolation : public testing::Test {
 protected:
  void SetUp() override {
    eptest::Inputs in;
    // Households 1 (agents 0-4), 2 (5, 6), 3 (7), 4 (8, 9).
    const int hh[] = {1, 1, 1, 1, 1, 2, 2, 3, 4, 4};
    // Agent 4 is the only one in age group 1 and plays the child in the tests. Nobody has a
    // workplace, as the rules tested here look at the household and at each agent's own states.
    for (int id = 0; id < 10; ++id) in.population += person(id == 4 ? 1 : 3, hh[id], 1, 0, 10);
    world_ = std::make_unique<eptest::World>(in);
    world_->start_run();
  }
  Agent& agent(size_t id) { return (*world_)[id]; }
  // Writes the states directly instead of infecting the agent, so a test can build any
  // combination. The detection flag and the isolation state are not touched and must be set
  // separately.
  void set(size_t id, Compliance_State c, DiseaseState s = DiseaseStates::StateSusceptible,
           SC_State sc = SC_States::SC_nil) {
    agent(id).setComplianceState(c);
    agent(id).setState(s);
    agent(id).setSCState(sc);
  }
  Parameters p_;
  std::unique_ptr<eptest::World> world_;
};

// The first update covers each rule once. Agent 7 has no symptoms but is detected, which is enough
// for case isolation. Agent 8 is ill without complying, so it neither isolates nor puts agent 9 in
// quarantine, although 9 would comply. Agent 5 would comply with quarantine too, but with no case
// at home it falls through to distancing.
TEST_F(Isolation, CaseIsolationThenQuarantineThenDistancingThenSchoolClosure) {
  using namespace Compliance_States;
  set(0, SD_CI_HQ, DiseaseStates::StateSymptomatic);  // the case
  set(1, CI_HQ);
  set(2, SD_CI_HQ);
  set(3, Compliance_States::SD);
  set(4, nil, DiseaseStates::StateSusceptible, SC_States::SC_child);
  set(5, SD_CI_HQ);  // household without a case
  set(6, nil, DiseaseStates::StateSusceptible, SC_States::SC_parent);
  set(7, Compliance_States::CI, DiseaseStates::StateAsymptomatic);
  agent(7).setIllnessDetected(true);
  set(8, nil, DiseaseStates::StateSymptomatic);  // not compliant: no flag for 9
  set(9, CI_HQ);

  std::string out = quietly(
      [&] { update_Isolation_states(world_->agents, all(), world_->stats.run); });
  const Isolation_State expected[] = {
      Isolation_States::CI, Isolation_States::HQ, Isolation_States::HQ, Isolation_States::SD,
      Isolation_States::SC, Isolation_States::SD, Isolation_States::SC, Isolation_States::CI,
      Isolation_States::nil, Isolation_States::nil,
  };
  for (size_t id = 0; id < 10; ++id) EXPECT_EQ(agent(id).getIsolationState(), expected[id]) << id;
  // Case isolation counts agents 0 and 7, quarantine 1 and 2, distancing 3 and 5, school closure 4
  // and 6. Agents 8 and 9 are in none.
  EXPECT_EQ(out, "\t CI count: 2,\t HQ count: 2,\t SD count: 2,\t SC count: 2\n");
  EXPECT_EQ(world_->stats.run.CI_agents, 2);
  EXPECT_EQ(world_->stats.run.HQ_agents, 2);
  EXPECT_TRUE(agent(0).getHH().getCIinHousehold());
  EXPECT_FALSE(agent(8).getHH().getCIinHousehold());

  // Quarantine survives the next update; distancing and closure not in force leave the rest nil.
  agent(0).setState(DiseaseStates::StateRemoved);
  reZero(world_->groups, world_->stats);
  out = quietly([&] {
    update_Isolation_states(world_->agents, isolating(), world_->stats.run);
  });
  // Agent 0 has recovered and leaves isolation, so household 1 no longer has a case. Agents 1 and
  // 2 stay in quarantine all the same because they were in it before; only the clock in update_HQ
  // ends it. The one case counted is agent 7.
  EXPECT_EQ(agent(0).getIsolationState(), Isolation_States::nil);
  EXPECT_EQ(agent(1).getIsolationState(), Isolation_States::HQ);
  EXPECT_EQ(agent(2).getIsolationState(), Isolation_States::HQ);
  for (size_t id : {3, 4, 5, 6}) EXPECT_EQ(agent(id).getIsolationState(), Isolation_States::nil) << id;
  EXPECT_EQ(out, "\t CI count: 1,\t HQ count: 2,\t SD count: 0,\t SC count: 0\n");

  // A quarantined agent that falls ill moves to case isolation.
  agent(1).setState(DiseaseStates::StateSymptomatic);
  quietly([&] {
    update_Isolation_states(world_->agents, isolating(), world_->stats.run);
  });
  EXPECT_EQ(agent(1).getIsolationState(), Isolation_States::CI);
}

// Agent 1 complies with quarantine and has an isolating case at home, so the measure not being in
// force is the only thing that keeps it out.
TEST_F(Isolation, WithoutHomeQuarantineNobodyIsQuarantined) {
  set(0, Compliance_States::SD_CI_HQ, DiseaseStates::StateSymptomatic);
  set(1, Compliance_States::CI_HQ);
  quietly([&] {
    update_Isolation_states(world_->agents, MeasureSet().with(Measure::CI), world_->stats.run);
  });
  EXPECT_EQ(agent(1).getIsolationState(), Isolation_States::nil);
  EXPECT_EQ(world_->stats.run.HQ_agents, 0);
  EXPECT_EQ(world_->stats.run.CI_agents, 1);
}

// One agent's situation and the state the chain of rules gives it, the first
// that applies: case isolation, quarantine (kept, or from a case at home),
// distancing, school closure, else a kept quarantine or none. Each case is
// settled by the two walks over everyone and by the tracker's own visit
// (after a first update with the same measures in force, the agent named by
// recheck), so that the order is the same in all three.
TEST_F(Isolation, TheFirstRuleThatAppliesInEveryWayOfSettling) {
  using namespace Compliance_States;
  using IS = Isolation_States::ISOLATION_STATES;
  // Since none is const, with() cannot change it; it gives a new set, and none is still empty when
  // the last row uses it.
  const MeasureSet every = all(), none;
  const MeasureSet SD = none.with(Measure::SD), CI = none.with(Measure::CI);
  struct Case {
    const char* what;
    MeasureSet in_force;
    Compliance_State compliance;
    DiseaseState disease;
    bool detected;
    SC_State sc;
    IS before;
    bool case_at_home;
    IS expected;
  };
  const DiseaseState S = DiseaseStates::StateSusceptible, ill = DiseaseStates::StateSymptomatic;
  const SC_State no_sc = SC_States::SC_nil, child = SC_States::SC_child;
  // Two pairs of rows show where a kept quarantine stands in the chain. While the measure is in
  // force it goes before distancing. When it is not in force, distancing replaces it, and it lasts
  // only if no other rule applies: with SD in force an SD-compliant agent goes from HQ to SD, but
  // with only CI in force an agent complying with nothing stays in HQ.
  const Case cases[] = {
      {"case isolation before quarantine", every, SD_CI_HQ, ill, false, child, IS::HQ, true,
       IS::CI},
      {"detected without symptoms", every, Compliance_States::CI, DiseaseStates::StateAsymptomatic,
       true, no_sc, IS::nil, false, IS::CI},
      {"ill, not complying with case isolation", every, Compliance_States::SD, ill, false, no_sc,
       IS::nil, false, IS::SD},
      {"ill, case isolation not in force", SD, SD_CI, ill, false, no_sc, IS::nil, false, IS::SD},
      {"recovered, out of case isolation", every, Compliance_States::CI,
       DiseaseStates::StateRemoved, false, no_sc, IS::CI, false, IS::nil},
      {"quarantine before distancing and closure", every, SD_CI_HQ, S, false, child, IS::nil, true,
       IS::HQ},
      {"a case at home, not complying with quarantine", every, SD_CI, S, false, no_sc, IS::nil,
       true, IS::SD},
      {"a case at home, quarantine not in force", CI.with(Measure::SD), CI_HQ, S, false, no_sc,
       IS::nil, true, IS::nil},
      {"quarantined, no case at home now", every, nil, S, false, no_sc, IS::HQ, false, IS::HQ},
      {"quarantined, distancing with quarantine not in force", SD, Compliance_States::SD, S, false,
       no_sc, IS::HQ, false, IS::SD},
      {"quarantined, nothing else applies", CI, nil, S, false, no_sc, IS::HQ, false, IS::HQ},
      {"distancing before school closure", SD.with(Measure::SC), Compliance_States::SD, S, false,
       child, IS::nil, false, IS::SD},
      {"school closure, not complying with distancing", SD.with(Measure::SC),
       Compliance_States::CI, S, false, SC_States::SC_parent, IS::nil, false, IS::SC},
      {"school closure not in force", SD, nil, S, false, SC_States::SC_teacher, IS::nil, false,
       IS::nil},
      {"distancing no longer in force", isolating(), SD_CI_HQ, S, false, no_sc, IS::SD, false,
       IS::nil},
      {"nothing in force", none, SD_CI_HQ, ill, true, child, IS::CI, true, IS::nil},
  };
  const Measures m(p_);
  RunStatistics& run = world_->stats.run;
  // Agent 0 is the case's; agent 1, in its household, is ill and complies with
  // case isolation when the case has one at home.
  const auto settle = [&](const Case& c, int way) {
    // Each case and way starts afresh. The roster of the infected is shared by all runs and is
    // cleared separately, or agents made ill for an earlier case could remain on it.
    world_->start_run();
    InfectedRoster::clear();
    IsolationTracker tracker;
    const auto update = [&] {
      tracker.update(world_->run(p_), m, c.in_force, IsolationSettings::Work);
    };
    // Made before the situation is set up, on agents nobody has touched. The second update must
    // then work from what changed; an update after the setters would overwrite the state in
    // before.
    if (way == 2) quietly(update);
    set(0, c.compliance, c.disease, c.sc);
    agent(0).setIllnessDetected(c.detected);
    agent(0).setIsolationState(c.before);
    // The case has a higher id than agent 0, which must be quarantined in the same update. Cases
    // at home therefore have to be found for everyone before quarantine is settled; one pass in id
    // order would come to agent 0 too early.
    if (c.case_at_home) set(1, Compliance_States::CI, ill);
    quietly([&] {
      if (way == 0) {
        update_Isolation_states(world_->agents, c.in_force, run);
      } else if (way == 1) {
        update_Isolation_states_and_factors(world_->agents, m, c.in_force, run,
                                            IsolationSettings::HomeAndCommunity);
      } else {
        const uint32_t id = 0;
        // Only agent 0 is named. When agent 1 is the case at home, the tracker has to notice it
        // without being told.
        tracker.recheck({&id, 1});
        update();
      }
    });
    return agent(0).getIsolationState();
  };
  for (const Case& c : cases) {
    for (int way = 0; way < 3; ++way) {
      EXPECT_EQ(settle(c, way), c.expected)
          << c.what << ", by "
          << (way == 0 ? "the walk" : way == 1 ? "the walk with factors" : "the tracker");
    }
  }
}

// The days a triggered measure is in force, with its lines and events, one
// more case detected each day: from the day after its threshold is reached,
// for its duration, once a run.
TEST_F(Isolation, TriggeredMeasuresHoldForTheirDurationFromTheDayAfterTheThreshold) {
  struct Case {
    const char* what;
    bool closure;  // school closure, else distancing
    int threshold, duration;
    std::string expected;  // day: in force, lines, events
  };
  const std::string exceeded = "SD duration exceeded, stopping social distancing\n";
  // In the first row the third case comes on day 3, so distancing holds on days 4 and 5, two days,
  // and day 6 has only the repeated line. In the second row the fifth case comes on day 5 and
  // schools are closed on day 6 alone.
  const Case cases[] = {
      {"two days", false, 3, 2,
       "4 SD: SD trigger reached.\nSD applied, timer: 2\n[social_distancing_start 2]\n"
       "5 SD: SD applied, timer: 3\n[social_distancing_end]\n" + exceeded +
           // The ended timer stays at its end, and the line comes again.
           "6: " + exceeded + "7: " + exceeded},
      {"school closure, its parents drawn each day", true, 5, 1,
       "6 SC: SC trigger reached. Children, Teachers, and some parents will stay home.\n"
       "***** Parents taking care of children at home: 0\nSC applied, timer: 2\n"
       "[school_closure_start 1]\n[school_closure_end]\nSC duration exceeded, re-opening schools\n"
       "7: SC duration exceeded, re-opening schools\n"},
      // Reached and over the same day: never in force, no events.
      {"no days", false, 2, 0,
       "2: " + exceeded + "3: SD trigger reached.\n" + exceeded + "4: SD trigger reached.\n" +
           exceeded + "5: SD trigger reached.\n" + exceeded + "6: SD trigger reached.\n" +
           exceeded + "7: SD trigger reached.\n" + exceeded},
      {"a negative threshold never fires", false, -1, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parameters p;
    p.SD_intervention = !c.closure;
    p.School_closure = c.closure;
    (c.closure ? p.n_detected_SC_trigger : p.n_detected_SD_trigger) = c.threshold;
    (c.closure ? p.duration_SC : p.duration_SD) = c.duration;
    const Measures m(p);
    // Kept over all seven days, because the triggers and timers carry on from one day to the next.
    MeasureDays days;
    SchoolClosureCare care;
    IsolationTracker tracker;
    std::string trace;
    // The events in the log's stream, so that their order with the lines shows.
    const auto event = [&](const char* kind, std::optional<int64_t> amount) {
      // A start event brings the duration as its amount, as in social_distancing_start 2; an end
      // event has none.
      runlog::out() << "[" << kind << (amount ? " " + std::to_string(*amount) : "") << "]\n";
    };
    for (uint32_t day = 1; day <= 7; ++day) {
      MeasureSet in_force;
      const std::string lines = quietly([&] {
        in_force = days.start_day(m, world_->agents, care, tracker, event);
        // The day number doubles as the count of detected cases, one more each day. The count is
        // handed over at the end of the day, so a measure it triggers first shows in the next
        // start_day.
        days.end_day(m, day, event);
      });
      const std::string shown = in_force.has(Measure::SD)   ? " SD"
                                : in_force.has(Measure::SC) ? " SC"
                                                            : "";
      // Days without a measure in force and without output leave no entry, which is why the row
      // with the negative threshold expects an empty trace.
      if (!lines.empty() || !shown.empty()) trace += std::to_string(day) + shown + ": " + lines;
    }
    EXPECT_EQ(trace, c.expected);
  }
}

TEST_F(Isolation, FactorsFollowTheStateWithDefaultParameters) {
  struct Case {
    Isolation_State state;
    float home, work, community;
  };
  // These are the defaults of Parameters, so a changed default has to be changed here as well. The
  // comparison is exact, hence the float literals: 0.1f is not equal to the double 0.1.
  const Case cases[] = {
      {Isolation_States::nil, 1.0f, 1.0f, 1.0f}, {Isolation_States::SD, 1.0f, 0.25f, 0.1f},
      {Isolation_States::SC, 1.0f, 0.25f, 0.1f}, {Isolation_States::HQ, 2.0f, 0.25f, 0.25f},
      {Isolation_States::CI, 1.0f, 0.25f, 0.25f},
  };
  for (size_t k = 0; k < 5; ++k) agent(k).setIsolationState(cases[k].state);
  set_isolation_factors(world_->agents, Measures(p_));
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(testing::Message() << "state " << cases[k].state);
    EXPECT_EQ(agent(k).getIsolationFactor_home(), cases[k].home);
    EXPECT_EQ(agent(k).getIsolationFactor_work(), cases[k].work);
    EXPECT_EQ(agent(k).getIsolationFactor_community(), cases[k].community);
  }
}

// A duration of 14 releases at step 15, 3 at step 4 and 0 at the very first step. The bound of 30
// only stops the loop if no release comes, and released then stays 0 and fails the check. Release
// also sets the clock back to 0, so the same agent can serve for the next duration.
TEST_F(Isolation, QuarantineClockReleasesAfterDurationPlusOneSteps) {
  for (int duration : {14, 0, 3}) {
    SCOPED_TRACE(testing::Message() << "duration " << duration);
    p_.duration_HQ = duration;
    Agent& a = agent(0);
    a.setIsolationState(Isolation_States::HQ);
    int released = 0;
    for (int step = 1; step <= 30 && released == 0; ++step) {
      update_HQ(world_->agents, Measures(p_));
      if (a.getIsolationState() != Isolation_States::HQ) released = step;
    }
    EXPECT_EQ(released, duration + 1);
    EXPECT_EQ(a.getIsolationState(), Isolation_States::nil);
    EXPECT_EQ(a.getHQclock(), 0);
  }

  // Case isolation stops the clock without resetting it.
  p_.duration_HQ = 14;
  Agent& a = agent(1);
  a.setIsolationState(Isolation_States::HQ);
  const Measures m(p_);
  // Five steps bring the clock to 5, well short of release. The twenty steps in case isolation
  // would take it past 14 if they counted, so the 5 found afterwards shows that it stood still.
  for (int k = 0; k < 5; ++k) update_HQ(world_->agents, m);
  a.setIsolationState(Isolation_States::CI);
  for (int k = 0; k < 20; ++k) update_HQ(world_->agents, m);
  EXPECT_EQ(a.getHQclock(), 5);
  EXPECT_EQ(a.getIsolationState(), Isolation_States::CI);
}

// Forty agents in thirteen households, every compliance state, through a month of
// random infections, detections, recoveries, parents and switches: the tracker
// leaves every state, factor, clock, count and line as the walks over everyone,
// on one thread and with its lists shared out on a pass pool.
class IsolationTracking : public testing::Test {
 protected:
  void SetUp() override {
    // Factors that differ by state and setting, so that a stale one shows.
    p_.FoI_SD_work = 0.2, p_.FoI_SC_work = 0.3, p_.FoI_HQ_work = 0.4, p_.FoI_CI_work = 0.5;
    p_.FoI_SD_home = 1.1, p_.FoI_SC_home = 1.2, p_.FoI_HQ_home = 1.3, p_.FoI_CI_home = 1.4;
    p_.FoI_SD_community = 0.6, p_.FoI_SC_community = 0.7, p_.FoI_HQ_community = 0.8,
    p_.FoI_CI_community = 0.9;
    eptest::Inputs in;
    // The division gives households 1 to 14 with three agents each, except that agent 39 is alone
    // in the last. Ids 1, 5, 9 and so on are children.
    for (int id = 0; id < 40; ++id)
      in.population += person(id % 4 == 1 ? 1 : 3, id / 3 + 1, 1, 0, 10);
    world_ = std::make_unique<eptest::World>(in);
  }

  // The month from one seed; `tracked` through IsolationTracker (on `pool`,
  // if any), else the walks.
  std::string month(bool tracked, uint32_t seed, parallel::PassPool* pool = nullptr) {
    // Each month starts from the same state whichever way it is run, so that month() can be called
    // repeatedly on one world and its traces compared.
    world_->start_run();
    InfectedRoster::clear();
    agent_map_type& agents = world_->agents;
    // Separate from the simulation's random numbers. The events follow from the seed and the
    // agents' states, so the tracker and the walks get the same month as long as they agree.
    std::mt19937 gen(seed);
    const auto pick = [&] { return static_cast<uint32_t>(gen() % agents.size()); };
    for (Agent& a : agents) {
      a.setComplianceState(static_cast<Compliance_State>(gen() % 6));
      if (a.isChild()) a.setSCState(SC_States::SC_child);
    }
    const auto change_disease = [&](int n) {
      for (int k = 0; k < n; ++k) {
        // The same agent may be picked twice; the later state stands. Any state can follow any
        // other, also a recovery undone, which asks more of the tracker than a real course of
        // illness.
        Agent& a = agents[pick()];
        const uint32_t s = gen() % 4;
        a.setState(s == 0   ? DiseaseStates::StateSusceptible
                   : s == 1 ? DiseaseStates::StateAsymptomatic
                   : s == 2 ? DiseaseStates::StateSymptomatic
                            : DiseaseStates::StateRemoved);
        // Must follow setState, as it asks whether the agent is infected now. This also clears the
        // flag of those who have recovered or become susceptible.
        a.setIllnessDetected(a.isInfected() && gen() % 2 == 0);  // only the infected are detected
      }
    };
    IsolationTracker tracker;
    const Measures m(p_);
    const RunContext world = world_->run(p_, pool);
    RunStatistics& run = world_->stats.run;
    std::vector<uint32_t> yesterday;
    bool SD = false, SC = false;
    std::string trace;
    const auto snapshot = [&] {
      for (const Agent& a : agents) {
        char line[96];
        // Two decimals are enough, because the factors chosen in SetUp differ by at least 0.1
        // between states.
        std::snprintf(line, sizeof line, "%d %.2f %.2f %.2f %d\n", a.getIsolationState(),
                      a.getIsolationFactor_work(), a.getIsolationFactor_home(),
                      a.getIsolationFactor_community(), a.getHQclock());
        trace += line;
      }
    };
    const auto update = [&](IsolationSettings settings) {
      trace += quietly([&] {
        // Case isolation and quarantine are in force all month; only distancing and school closure
        // are switched.
        const MeasureSet in_force = isolating().with(Measure::SD, SD).with(Measure::SC, SC);
        if (tracked) {
          tracker.update(world, m, in_force, settings);
        } else {
          update_Isolation_states_and_factors(agents, m, in_force, run, settings);
        }
      });
      // Both ways must leave their counts in the same run statistics, so the numbers are compared
      // as well as the printed line.
      trace += std::to_string(run.CI_agents) + " " + std::to_string(run.HQ_agents) + "\n";
      snapshot();
    };
    for (int day = 1; day <= 30; ++day) {
      reZero(world_->groups, world_->stats);
      // Distancing changes on days 4, 13 and 22, school closure on days 2, 8, 14, 20 and 26. Days
      // 4 to 7 have both in force, day 13 neither, so agents move between the two states and out
      // of both.
      if (day % 9 == 4) SD = !SD;
      if (day % 6 == 2) SC = !SC;
      // As the driver does: yesterday's parents, then today's, each list
      // without repeats; the two may share agents.
      std::vector<uint32_t> parents;
      for (int k = 0; k < 4; ++k) {
        const uint32_t id = pick();
        Agent& a = agents[id];
        // Children keep their SC_child mark and are passed over. A repeated id is skipped too, as
        // a second turn would switch the agent straight back and list it twice.
        if (a.isChild() || std::find(parents.begin(), parents.end(), id) != parents.end()) continue;
        a.setSCState(a.getSCState() == SC_States::SC_nil ? SC_States::SC_parent
                                                         : SC_States::SC_nil);
        parents.push_back(id);
      }
      // The tracker has to be told of changed SC states before the update that should use them.
      // The disease changes that follow are not named to it; it must find those itself.
      if (tracked) {
        tracker.recheck(yesterday);
        tracker.recheck(parents);
      }
      yesterday = parents;
      change_disease(5);
      // Days 6, 7, 13, 14 and so on start with home and community settings, so no update for work
      // is made on them. What the work factors then hold must still agree with the walks.
      const bool weekend = day % 7 == 6 || day % 7 == 0;
      update(weekend ? IsolationSettings::HomeAndCommunity : IsolationSettings::Work);
      // The second update of a day follows without reZero, so it begins with the counts and
      // household marks the first one left.
      change_disease(3);
      update(IsolationSettings::HomeAndCommunity);
      // The clock moves once a day, after both updates, so somebody quarantined today has this day
      // counted.
      if (tracked) {
        tracker.update_HQ(world, m);
      } else {
        update_HQ(agents, m);
      }
      // A release changes state and clock after the last update, and only this snapshot shows it
      // on the same day.
      snapshot();
    }
    return trace;
  }
  Parameters p_;
  std::unique_ptr<eptest::World> world_;
};

TEST_F(IsolationTracking, SameStatesFactorsClocksAndLinesAsTheWalks) {
  // Pools of 2 and 5 threads sharing out every list, however short, and one
  // that keeps lists this short on the run's thread (its walks over everyone
  // are still shared).
  struct Pooled {
    uint32_t threads;
    size_t alone_below;
  };
  const Pooled pools[] = {{2, 0}, {5, 0}, {3, parallel::PassPool::kAloneBelow}};
  // Quarantine ends after duration + 1 clock steps, so 3 lets it last some days and 0 ends it on
  // the first. For -1 the test asks only that all ways agree.
  for (const int duration : {3, 0, -1}) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "duration " << duration << ", seed " << seed);
      p_.duration_HQ = duration;
      // The walks are the reference, made once per seed and duration; the tracker alone and with
      // each pool must repeat this text exactly.
      const std::string walked = month(false, seed);
      EXPECT_EQ(month(true, seed), walked);
      for (const Pooled& c : pools) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, alone below " << c.alone_below);
        // Built anew for each month on the same world, and the limit is set before the pool is
        // used.
        parallel::PassPool pool(c.threads, world_->groups, Agent::stores());
        pool.set_alone_below(c.alone_below);
        EXPECT_EQ(month(true, seed, &pool), walked);
      }
      // The month reaches every state, quarantine included.
      for (const char* state : {"\n1 ", "\n2 ", "\n3 ", "\n4 "}) {
        EXPECT_NE(walked.find(state), std::string::npos) << state;
      }
    }
  }
}

}  // namespace
