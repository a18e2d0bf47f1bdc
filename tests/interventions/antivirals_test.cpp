/*
 * Runs dynamic_intervention on small built regions and checks which agents it offers antivirals
 * to, by reading their AV states afterwards. In the fixture tests the order matters: the run is
 * started, agents are infected and detected, and only then is the distribution made, because
 * offers spread from the groups of detected cases. The last test feeds one random history of
 * infections, detections and ended courses to three forms of the distribution, the walk over
 * everyone and two that use GroupMembers and an AntiviralRound. It compares them as text traces
 * holding states, course steps, course lists and the next random value.
 */
#include "interventions/antivirals.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "base/parameters.h"
#include "model/statistics.h"
#include "tests/population/population_fixture.h"

namespace {

using eptest::person;

// SLA 1 holds districts 10 and 11, SLA 2 district 20.
// District 10: household 1 (case 0 and agent 1, both at workplace 7 with agent 3),
// household 2 (agent 2). District 11: agent 3. District 20: case 4 and agent 5,
// also at workplace 7.
class Antivirals : public testing::Test {
 protected:
  void SetUp() override {
    eptest::Inputs in;
    in.sla = "1 0\n2 0\n";
    in.cd = "10 1\n11 1\n20 2\n";
    in.population = person(3, 1, 1, 7, 10) + person(3, 1, 1, 0, 10) + person(3, 2, 1, 0, 10) +
                    person(3, 3, 2, 7, 11) + person(3, 4, 3, 0, 20) + person(3, 4, 3, 7, 20);
    world_ = std::make_unique<eptest::World>(in);
  }
  Agent& agent(size_t id) { return (*world_)[id]; }
  // A new day on which agents 0 and 4 are detected, then the distribution.
  std::string day_with_cases(double gtap, double tap) {
    p_.GTAP = gtap;
    p_.TAP = tap;
    // The restart clears what an earlier table row left: agent 2 is on the course after the first
    // row and must be Notexposed again in the second.
    world_->start_run();
    for (size_t id : {0, 4}) {
      agent(id).infect(p_.disease());
      EXPECT_TRUE(agent(id).Illness_detection(1.0, p_.antiviral_offer()));
    }
    testing::internal::CaptureStdout();
    dynamic_intervention(world_->agents, p_, world_->stats.day);
    return testing::internal::GetCapturedStdout();
  }
  Parameters p_;
  std::unique_ptr<eptest::World> world_;
};

TEST_F(Antivirals, OffersReachDistrictHouseholdAndWorkplaceOnlyInListedSlas) {
  p_.AV_SLAs = {1};
  struct Case {
    const char* name;
    double gtap, tap;
    AVState agent1, agent2, agent3;
  };
  // A rate of 0.0 makes no offer, so agent 3 stays Notexposed in the first row, while 1e-300 makes
  // an offer whose draw fails and leaves ExposedNoAV. In the last row agent 2 shares only the
  // district with case 0 and keeps its course.
  const Case cases[] = {
      {"GTAP: the case's district", 1.0, 0.0, AVStates::ExposedAV, AVStates::ExposedAV,
       AVStates::Notexposed},
      {"TAP: household and workplace", 0.0, 1.0, AVStates::ExposedAV, AVStates::Notexposed,
       AVStates::ExposedAV},
      // Both apply to agent 1: the p_.TAP draw, made last, decides.
      {"failing TAP after GTAP", 1.0, 1e-300, AVStates::ExposedNoAV, AVStates::ExposedAV,
       AVStates::ExposedNoAV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = day_with_cases(c.gtap, c.tap);
    EXPECT_EQ(out, "... Administering anti-virals ...\n\tNumber of AV doses used: 0\n");
    EXPECT_EQ(agent(0).getAVState(), AVStates::ExposedAV) << "detection itself starts the course";
    EXPECT_EQ(agent(1).getAVState(), c.agent1);
    EXPECT_EQ(agent(2).getAVState(), c.agent2);
    EXPECT_EQ(agent(3).getAVState(), c.agent3);
    // Agent 5 works at 7 with case 0, as agent 3 does, yet gets nothing in the TAP row: the SLA of
    // the agent itself must be listed.
    EXPECT_EQ(agent(5).getAVState(), AVStates::Notexposed) << "SLA 2 is not listed";
    if (c.agent1 == AVStates::ExposedAV) {
      EXPECT_EQ(agent(1).getStepsSinceAVExposure(), 0u);
    }
  }
}

TEST_F(Antivirals, EveryListedSlaIsReached) {
  p_.AV_SLAs = {1, 2};
  day_with_cases(1.0, 0.0);
  EXPECT_EQ(agent(5).getAVState(), AVStates::ExposedAV);
  // Agent 3 is in a listed SLA, but its district 11 has no case and TAP is 0.
  EXPECT_EQ(agent(3).getAVState(), AVStates::Notexposed);
}

TEST_F(Antivirals, OnlyNotexposedAgentsAreOffered) {
  p_.AV_SLAs = {1};
  p_.GTAP = 1.0;
  world_->start_run();
  // Set after start_run, which would undo them. Agents passed over must not consume random values
  // either, hence the 0 draws below in spite of GTAP 1.0.
  agent(1).setAVState(AVStates::ExposedNoAV);
  agent(2).setAVState(AVStates::DetectedTreated);
  agent(0).infect(p_.disease());
  ASSERT_TRUE(agent(0).Illness_detection(1.0, p_.antiviral_offer()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(
      eptest::draws_used(4, [&] { dynamic_intervention(world_->agents, p_, world_->stats.day); }),
      0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(agent(1).getAVState(), AVStates::ExposedNoAV);
  EXPECT_EQ(agent(2).getAVState(), AVStates::DetectedTreated);
}

// 240 agents in sixty households (four words of marks), three districts over two SLAs and two
// workplaces, through forty days of infections, detections, steps and ends of
// courses: offering to the members of the flagged groups makes the same offers
// with the same draws as the walk over everyone, and so does working them out
// by ranges (here taken last range first, as threads might finish them).
TEST(AntiviralTargets, SameOffersAndDrawsAsTheWalkOverEveryone) {
  Parameters p;
  eptest::Inputs in;
  in.sla = "1 0\n2 0\n";
  in.cd = "10 1\n11 1\n20 2\n";
  in.wg = "5 7 2\n";
  const int cds[] = {10, 11, 20};
  for (int id = 0; id < 240; ++id) {
    // For example id 5 is in household 2, hence district 20, and works at 8; ids divisible by 3
    // have no workplace.
    const int hh = id / 4 + 1;
    in.population += person(id % 5 == 0 ? 1 : 3, hh, hh, id % 3 == 0 ? 0 : 7 + id % 2, cds[hh % 3]);
  }
  eptest::World world(in);
  agent_map_type& agents = world.agents;
  const GroupMembers members(agents, world.groups);
  p.AV_SLAs = {1};
  for (const double coverage : {0.5, 1.0}) {
    SCOPED_TRACE(coverage);
    p.GTAP = p.TAP = coverage;
    // For n = 10 the ranges come as 6 to 10, 3 to 6 and 0 to 3, end excluded, so they cover
    // everything once.
    const RangeThreads backwards{3, [](size_t n, const auto& f) {
                                   for (uint32_t t = 3; t-- > 0;) f(n * t / 3, n * (t + 1) / 3, t);
                                 }};
    enum Form { kWalk, kTargeted, kOnRanges };
    const auto days = [&](Form form) {
      world.start_run(99);
      InfectedRoster::clear();
      AntiviralCourses::clear();
      AntiviralRound round;
      // The history has its own generator, so building it takes nothing from the simulation's
      // random stream, and all forms see the same events while their states agree.
      std::mt19937 gen(4);
      std::string trace;
      const auto step_infected = [&] {
        for (Agent& a : agents) {
          if (a.isInfected()) a.step();
        }
      };
      for (int day = 0; day < 40; ++day) {
        reZero(world.groups, world.stats);
        step_infected();
        for (int k = 0; k < 2; ++k) {
          Agent& a = agents[gen() % agents.size()];
          if (a.isSusceptible()) a.infect(p.disease());
        }
        for (Agent& a : agents) {
          if (a.isInfected() && !a.isIllnessDetected() && gen() % 4 == 0)
            a.Illness_detection(1.0, p.antiviral_offer());
        }
        step_infected();
        for (int k = 0; k < 6; ++k) agents[gen() % agents.size()].setAVState(AVStates::Notexposed);
        testing::internal::CaptureStdout();
        if (form == kWalk) {
          dynamic_intervention(agents, p, world.stats.day);
        } else {
          dynamic_intervention(agents, p, world.stats.day, members, round,
                               form == kOnRanges ? &backwards : nullptr);
        }
        trace += testing::internal::GetCapturedStdout();
        for (const Agent& a : agents) {
          trace += std::to_string(a.getAVState());
          trace += a.getAVState() == AVStates::ExposedAV
                       ? std::to_string(a.getStepsSinceAVExposure())
                       : "";
        }
        for (const uint32_t id : AntiviralCourses::current(agents))
          trace += " " + std::to_string(id);
        // A form that made one draw more or fewer would show another value here, even if its
        // states happened to match.
        trace += " " + std::to_string(rng::rand()) + "\n";
      }
      return trace;
    };
    const std::string walked = days(kWalk);
    EXPECT_EQ(days(kTargeted), walked);
    EXPECT_EQ(days(kOnRanges), walked);
    EXPECT_NE(walked.find(std::to_string(AVStates::ExposedNoAV)), std::string::npos);
  }
}

}  // namespace
