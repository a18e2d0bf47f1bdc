/*
 * Checks how vaccine doses are handed out before an epidemic and day by day, by counting agents in
 * each vaccination state and reading the printed reports. The fixture tests fill an agent
 * container, build the senior, adult and child queues from it, set budgets in the parameters and
 * run a programme. The programme takes agents off the queues, marks them and adds to the counts,
 * so these carry over from one call to the next. The last test sets up its own world and queue,
 * because it needs agents that have gone through an infection.
 */
#include "interventions/vaccination.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/parameters.h"
#include "model/statistics.h"
#include "tests/population/population_fixture.h"

namespace {

using eptest::person;
using eptest::lines_of;

class Vaccination : public testing::Test {
 protected:
  void SetUp() override {
    vac_ = VaccinationCounts{};
    rng::srand(2024);
  }
  // Agents need no groups here: the queues are built from age groups alone.
  void populate(int seniors, int adults, int children) {
    uint64_t id = 0;
    for (int k = 0; k < seniors; ++k) bare_.add(id++, AgeGroups::Age65Plus);
    // Adults and children alternate between their two age groups, so each of those queues has to
    // gather both.
    for (int k = 0; k < adults; ++k) bare_.add(id++, k % 2 ? AgeGroups::Age19to29 : AgeGroups::Age30to64);
    for (int k = 0; k < children; ++k) bare_.add(id++, k % 2 ? AgeGroups::Age0to4 : AgeGroups::Age5to18);
    testing::internal::CaptureStdout();
    build_vaccination_queues(agents_, p_, q_);
    queue_lines_ = testing::internal::GetCapturedStdout();
  }
  std::string pre_epidemic() {
    testing::internal::CaptureStdout();
    pre_epidemic_vaccination(agents_, p_, q_, vac_);
    return testing::internal::GetCapturedStdout();
  }
  // Both bounds are inclusive and rest on the age groups being ordered from youngest to oldest;
  // Age19to29 to Age65Plus takes in three groups.
  int count(VacState s, AgeGroup lo, AgeGroup hi) const {
    int n = 0;
    for (const Agent& a : agents_) n += a.getVacState() == s && a.getAgeGroup() >= lo && a.getAgeGroup() <= hi;
    return n;
  }
  Parameters p_;
  eptest::Bare bare_;
  // A reference into bare_, so bare_ has to be declared first, and assigning to agents_ replaces
  // the contents of bare_.agents itself.
  agent_map_type& agents_ = bare_.agents;
  VaccinationQueues q_;
  VaccinationCounts vac_;
  std::string queue_lines_;
};

TEST_F(Vaccination, PreEpidemicPassesFavourSeniorsAndStopWhenAdultsRunOut) {
  populate(1000, 5000, 2000);
  EXPECT_EQ(queue_lines_,
            "there are 1000 unvaccinated agents 65+\n"
            "there are 5000 unvaccinated agents 18-64\n"
            "there are 2000 unvaccinated agents under 18\n");
  // Together 10000 doses for 8000 agents, so a lack of doses is not what ends the programme.
  p_.n_vac_pre_epidemic_1 = 5000;
  p_.n_vac_pre_epidemic_2 = 5000;
  const std::string out = pre_epidemic();

  // Ten passes of 100 + 10 + 1, then 11 a pass; the priority vaccine runs out
  // seven adults into pass 364.
  EXPECT_EQ(out,
            "\tNumber of pre-vaccinated agents: 6500\n"
            "\tNumber of pre-vaccinated children: 500\n"
            "\tNumber of pre-vaccinated aged 18-64: 5000\n"
            "\tNumber of pre-vaccinated aged 65+: 1000\n"
            "\tNumber of pre-vaccinated agents (Priority): 5000\n"
            "\tNumber of pre-vaccinated children (Priority): 363\n"
            "\tNumber of pre-vaccinated aged 18-64 (Priority): 3637\n"
            "\tNumber of pre-vaccinated aged 65+ (Priority): 1000\n"
            "\tNumber of pre-vaccinated agents (General): 1500\n"
            "\tNumber of pre-vaccinated children (General): 137\n"
            "\tNumber of pre-vaccinated aged 18-64 (General): 1363\n"
            "\tNumber of pre-vaccinated aged 65+ (General): 0\n");
  EXPECT_TRUE(q_.senior.empty());
  EXPECT_TRUE(q_.adult.empty());
  // Children get one dose a pass, and at ten a pass the 5000 adults last 500 passes, so 500
  // children are reached. The programme ends there with 3500 general doses unspent.
  EXPECT_EQ(q_.child.size(), 1500u);
  EXPECT_EQ(count(VacStates::vaccinated_priority, AgeGroups::Age0to4, AgeGroups::Age5to18), 363);
  EXPECT_EQ(count(VacStates::vaccinated_general, AgeGroups::Age19to29, AgeGroups::Age30to64), 1363);
  EXPECT_EQ(count(VacStates::notvaccinated, AgeGroups::Age0to4, AgeGroups::Age5to18), 1500);
}

TEST_F(Vaccination, ZeroBudgetsVaccinateNobody) {
  populate(10, 10, 10);
  p_.n_vac_pre_epidemic_1 = 0;
  p_.n_vac_pre_epidemic_2 = 0;
  const auto lines = lines_of(pre_epidemic());
  ASSERT_EQ(lines.size(), 12u);
  for (const std::string& l : lines) EXPECT_EQ(l.substr(l.size() - 3), ": 0") << l;
  EXPECT_EQ(count(VacStates::notvaccinated, AgeGroups::Age0to4, AgeGroups::Age65Plus), 30);
}

TEST_F(Vaccination, OnlyGeneralVaccineWithoutPriorityBudget) {
  populate(5, 0, 0);
  p_.n_vac_pre_epidemic_1 = 0;
  p_.n_vac_pre_epidemic_2 = 3;
  pre_epidemic();
  EXPECT_EQ(count(VacStates::vaccinated_general, AgeGroups::Age65Plus, AgeGroups::Age65Plus), 3);
  EXPECT_EQ(vac_.num_vac_PV, 0u);
  EXPECT_EQ(q_.senior.size(), 2u);
}

// Budgets are summed without wrapping, and a negative one gives no doses.
TEST_F(Vaccination, BudgetsAtTheEdgesOfTheirType) {
  // Each case has five seniors. In the first, 1 + 2147483647 exceeds a 32-bit int, yet one
  // priority and four general doses must come out. In the last, adding -1 to 3 would leave only
  // two doses, so a negative budget has to count as 0 before the sum.
  const struct {
    int priority, general;
    int want_priority, want_general;
  } cases[] = {
      {1, 2147483647, 1, 4},
      {2147483647, 2147483647, 5, 0},
      {-5, 10, 0, 5},
      {3, -1, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.priority << " " << c.general);
    // populate() numbers agents from 0 again, so each case starts without agents, queue entries or
    // counts from the one before.
    agents_ = agent_map_type();
    q_ = VaccinationQueues{};
    vac_ = VaccinationCounts{};
    populate(5, 0, 0);
    p_.n_vac_pre_epidemic_1 = c.priority;
    p_.n_vac_pre_epidemic_2 = c.general;
    pre_epidemic();
    EXPECT_EQ(count(VacStates::vaccinated_priority, AgeGroups::Age65Plus, AgeGroups::Age65Plus),
              c.want_priority);
    EXPECT_EQ(count(VacStates::vaccinated_general, AgeGroups::Age65Plus, AgeGroups::Age65Plus),
              c.want_general);
  }
}

TEST_F(Vaccination, ZeroAllocationsForSeniorsAndAdultsEndTheProgramme) {
  populate(10, 10, 10);
  // With both shares at 0 these two queues never drain, so a loop that waited for them to empty
  // would not return. The 100 doses exceed the 30 agents, so the seniors and adults do not miss
  // out for lack of vaccine.
  p_.p_vac_65_and_over = 0;
  p_.p_vac_18_to_64 = 0;
  p_.n_vac_pre_epidemic_1 = 100;
  p_.n_vac_per_week_1 = 70;
  pre_epidemic();
  testing::internal::CaptureStdout();
  progressive_vaccination_priority(agents_, p_, q_, vac_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(VacStates::notvaccinated, AgeGroups::Age19to29, AgeGroups::Age65Plus), 20);
  EXPECT_EQ(q_.senior.size(), 10u);
  EXPECT_EQ(q_.adult.size(), 10u);
}

TEST_F(Vaccination, DailyAmountIsWeeklyAmountOverSevenTruncated) {
  populate(20, 0, 0);
  // Integer division gives 6 / 7 = 0 priority and 100 / 7 = 14 general doses a day. The figure in
  // brackets is the running total, equal to the day's own on the first day.
  p_.n_vac_per_week_1 = 6;
  p_.n_vac_per_week_2 = 100;
  testing::internal::CaptureStdout();
  progressive_vaccination_priority(agents_, p_, q_, vac_);
  progressive_vaccination_general(agents_, p_, q_, vac_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\tNumber of agents vaccinated today, priority (total): 0 (0)\n"
            "\tNumber of children vaccinated today, priority (total): 0 (0)\n"
            "\tNumber of agents aged 18-64 vaccinated today, priority (total): 0 (0)\n"
            "\tNumber of agents aged 65+ vaccinated today, priority (total): 0 (0)\n"
            "\tNumber of agents vaccinated today, general (total): 14 (14)\n"
            "\tNumber of children vaccinated today, general (total): 0 (0)\n"
            "\tNumber of agents aged 18-64 vaccinated today, general (total): 0 (0)\n"
            "\tNumber of agents aged 65+ vaccinated today, general (total): 14 (14)\n");
  EXPECT_EQ(vac_.num_vac, 14u);
  EXPECT_EQ(q_.senior.size(), 6u);
}

TEST(VaccinationQueues, DetectedAndRecoveredAgentIsDroppedWithoutADose) {
  Parameters p;
  VaccinationCounts vac;
  eptest::Inputs in;
  for (int k = 0; k < 3; ++k) in.population += person(4, k, 1, 0, 10);
  eptest::World w(in);
  w.start_run();
  Agent& recovered = w[2];
  // A period of 1 ends at the second step, hence the two calls of step(); removal turns the
  // detected mark into the one wasIllnessDetected() reads.
  recovered.setINFECTION_PERIOD_(1);
  recovered.infect({});
  recovered.setIllnessDetected(true);
  recovered.step();
  recovered.step();
  ASSERT_TRUE(recovered.wasIllnessDetected());
  Agent& current = w[1];  // infected and detected now: vaccinated like anyone
  current.infect({});
  current.setIllnessDetected(true);

  VaccinationQueues q;
  q.senior = {0, 1, 2};  // agent 2 on top
  // 7 a week is one dose a day. Day one drops agent 2 without spending the dose, which goes to
  // agent 1; day two reaches agent 0.
  p.n_vac_per_week_1 = 7;
  testing::internal::CaptureStdout();
  progressive_vaccination_priority(w.agents, p, q, vac);
  const std::string day1 = testing::internal::GetCapturedStdout();
  EXPECT_EQ(recovered.getVacState(), VacStates::notvaccinated);
  EXPECT_EQ(current.getVacState(), VacStates::vaccinated_priority);
  EXPECT_EQ(q.senior, (vaccination_stack{0})) << "the dropped agent leaves the queue";
  EXPECT_NE(day1.find("65+ vaccinated today, priority (total): 1 (1)"), std::string::npos);

  testing::internal::CaptureStdout();
  progressive_vaccination_priority(w.agents, p, q, vac);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(w[0].getVacState(), VacStates::vaccinated_priority);
  EXPECT_EQ(recovered.getVacState(), VacStates::notvaccinated);
  EXPECT_EQ(vac.num_vac, 2u);
}

}  // namespace
