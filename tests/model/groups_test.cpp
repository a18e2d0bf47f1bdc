/*
 * Checks how groups turn infected members into a transmission probability, from rate tables
 * through size and density factors to the running products of a run. A group is filled with member
 * indexes, gets its density where it has one, is set to 1 by reZero and then takes infected
 * agents. What is read back is the chance of escaping infection, a product of factors 1 − rate ×
 * infectiousness (× density), so 1.0 means no exposure. The products sit in run records bound to
 * the thread, which hand-made groups get from a helper here and whole regions from the fixture.
 */
#include "model/statistical_areas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/population/population_fixture.h"

namespace {

// Relative comparison to five significant digits.
void expect_sig5(double got, double want) { EXPECT_NEAR(got, want, 5e-5 * want) << "got " << got; }

TEST(TransmissionRates, DefaultTablesFromProbabilityAndScaler) {
  const TransmissionRates r = eptest::default_rates();
  const auto& wg = r.working;
  expect_sig5(wg[WorkingGroupTypes::Workplace], 0.011);
  expect_sig5(wg[WorkingGroupTypes::SchoolWhole], 0.00080476);
  expect_sig5(wg[WorkingGroupTypes::SchoolGrade], 0.0043563);
  expect_sig5(wg[WorkingGroupTypes::SchoolClass], 0.023775);

  for (const auto& row : r.cluster) {
    for (double rate : row) expect_sig5(rate, 0.011);
  }

  // Rows are household size groups and columns the infector's age group; the two youngest groups
  // share one rate and the three older ones another.
  const auto& hh = r.household;
  for (int ag : {0, 1}) expect_sig5(hh[0][ag], 0.25672);
  for (int ag : {2, 3, 4}) expect_sig5(hh[0][ag], 0.066559);
  EXPECT_GT(hh[0][0], hh[4][0]) << "rows run from small to large households";

  // Community and neighbourhood: scaler × p × contact rate, by the infector's age group.
  const double sla_rates[5] = {1.09e-05, 3.26e-05, 8.7e-05, 8.7e-05, 0.000174};
  const double cd_rates[5] = {4.35e-05, 0.0001305, 0.000348, 0.000348, 0.000696};
  // 0.22 is the fixture's 0.08 × 2.75, so the oldest group's sla rate is 0.22 × 0.000174 =
  // 3.828e-05.
  for (int ag = 0; ag < 5; ++ag) {
    expect_sig5(r.sla[ag], 0.22 * sla_rates[ag]);
    expect_sig5(r.cd[ag], 0.22 * cd_rates[ag]);
  }
}

// The boundaries are tried from both sides. A household without members lands in the largest size
// group, not the smallest.
TEST(HouseholdSize, SizeGroupByMemberCount) {
  const std::pair<int, HouseholdSizeGroup> cases[] = {
      {0, HouseholdSizeGroups::SixOrMorePeople}, {1, HouseholdSizeGroups::TwoOrLessPeople},
      {2, HouseholdSizeGroups::TwoOrLessPeople}, {3, HouseholdSizeGroups::ThreePeople},
      {4, HouseholdSizeGroups::FourPeople},      {5, HouseholdSizeGroups::FivePeople},
      {6, HouseholdSizeGroups::SixOrMorePeople}, {7, HouseholdSizeGroups::SixOrMorePeople},
  };
  for (const auto& [n, group] : cases) {
    Household h(1, 0, 0);
    for (int k = 0; k < n; ++k) h.addAgentIdx(k);
    EXPECT_EQ(h.getHouseholdSize(), static_cast<uint32_t>(n));
    EXPECT_EQ(h.getHouseholdSizeGroup(), group) << n << " members";
  }
}

TEST(Density, ReferenceSizeOverMemberCount) {
  // The group is taken by value, so the lambda fills its own copy. The density comes after the
  // members because it divides by their count.
  auto filled = [](auto group, int n) {
    for (int k = 0; k < n; ++k) group.addAgentIdx(k);
    group.computeDensity();
    return group.getDensityScaling();
  };
  // 22.6 / 3 has no exact binary form and is compared with a tolerance; the cases below give
  // exactly 0.5 or 1.0, for instance 20 / 40 for the workplace.
  EXPECT_DOUBLE_EQ(filled(WorkingGroup(1, WorkingGroupTypes::SchoolClass, 0), 3), 22.6 / 3);
  EXPECT_EQ(filled(WorkingGroup(1, WorkingGroupTypes::Workplace, 0), 40), 0.5);
  EXPECT_EQ(filled(WorkingGroup(1, WorkingGroupTypes::SchoolGrade, 0), 180), 0.5);
  EXPECT_EQ(filled(WorkingGroup(1, WorkingGroupTypes::SchoolWhole, 0), 900), 0.5);
  EXPECT_EQ(filled(StatisticalLocalArea(1), 8600), 0.5);
  EXPECT_EQ(filled(CensusDistrict(1, 0, 0, 0), 2000), 1.0);
}

// Groups made outside a population all have run index 0: one run record of
// each kind, bound to this thread, holds what they accumulate.
struct OneRunRecordEach {
  // Has to be in scope before a hand-made group is reset or added to. Tests that just count
  // members or compute densities do without it.
  OneRunRecordEach() {
    runs.households.resize(1);
    runs.clusters.resize(1);
    runs.districts.resize(1);
    runs.slas.resize(1);
    runs.working.resize(1);
    runs.bind();
  }
  GroupRuns runs;
};

// Distinguishable rates, so a wrong row or column shows, by either way of adding.
TEST(ClusterRates, InfectorKindPicksRowExposedKindPicksColumn) {
  OneRunRecordEach records;
  TransmissionRates r;
  // The default table holds the same rate in all four cells and could not reveal a swapped index.
  r.cluster = {{{0.1, 0.2}, {0.3, 0.4}}};
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "checked");
    const auto add = [&](HouseholdCluster& c, bool adult) {
      fast ? c.addInfectedAgentFast(r, adult, 0.5) : c.addInfectedAgent(r, adult, 0.5);
    };
    // The cluster is new on the second pass, but its run record is the same one, so reZero must
    // clear what the first pass left.
    HouseholdCluster c(1, 0);
    c.reZero();
    add(c, false);  // an infected child: row 0 only
    // A child exposed to the infected child escapes with 1 − 0.1 × 0.5 = 0.95, an exposed adult
    // with 1 − 0.2 × 0.5 = 0.9.
    EXPECT_DOUBLE_EQ(c.getProbabilityOfTransmission(false), 1 - 0.1 * 0.5);
    EXPECT_DOUBLE_EQ(c.getProbabilityOfTransmission(true), 1 - 0.2 * 0.5);
    // A second infector multiplies into both products: 0.95 × 0.85 = 0.8075 for children and 0.9 ×
    // 0.8 = 0.72 for adults.
    add(c, true);
    EXPECT_DOUBLE_EQ(c.getProbabilityOfTransmission(false), (1 - 0.1 * 0.5) * (1 - 0.3 * 0.5));
    EXPECT_DOUBLE_EQ(c.getProbabilityOfTransmission(true), (1 - 0.2 * 0.5) * (1 - 0.4 * 0.5));
  }
}

TEST(Contributions, EachGroupUsesItsOwnRateAndDensity) {
  const TransmissionRates r = eptest::default_rates();
  OneRunRecordEach records;
  const auto& wg_r = r.working;
  const auto& hh_r = r.household;

  WorkingGroup grade(1, WorkingGroupTypes::SchoolGrade, 0);
  // 45 members against a reference of 90 give a density factor of 2.
  for (int k = 0; k < 45; ++k) grade.addAgentIdx(k);
  grade.computeDensity();
  grade.reZero();
  EXPECT_EQ(grade.getProbabilityOfTransmission(), 1.0);
  grade.addInfectedAgent(r, 0.7);
  grade.addInfectedAgent(r, 0.7);
  EXPECT_DOUBLE_EQ(grade.getProbabilityOfTransmission(), std::pow(1 - wg_r[2] * 0.7 * 2.0, 2));

  StatisticalLocalArea sla(1);
  // 4300 / 43 gives a factor of 100, so the result is 1 − 3.828e-05 × 0.5 × 100 = 0.998086.
  for (int k = 0; k < 43; ++k) sla.addAgentIdx(k);
  sla.computeDensity();
  sla.reZero();
  sla.addInfectedAgent(r, AgeGroups::Age65Plus, 0.5);
  EXPECT_DOUBLE_EQ(sla.getProbabilityOfTransmission(), 1 - r.sla[4] * 0.5 * 100.0);

  CensusDistrict cd(1, 0, 0, 0);
  // 2000 / 4 gives a factor of 500.
  for (int k = 0; k < 4; ++k) cd.addAgentIdx(k);
  cd.computeDensity();
  cd.reZero();
  cd.addInfectedAgent(r, AgeGroups::Age5to18, 0.5);
  EXPECT_DOUBLE_EQ(cd.getProbabilityOfTransmission(), 1 - r.cd[1] * 0.5 * 500.0);

  // A household's row follows its current size: 2 members → row 0, 7 → row 4.
  for (const auto& [n, row] : {std::pair{2, 0}, std::pair{7, 4}}) {
    // Households take no density factor; size acts through the row alone. With 2 members the
    // result is 1 − 0.25672 × 0.5 = 0.87164.
    Household h(1, 0, 0);
    for (int k = 0; k < n; ++k) h.addAgentIdx(k);
    h.reZero();
    h.addInfectedAgent(r, AgeGroups::Age0to4, 0.5);
    EXPECT_DOUBLE_EQ(h.getProbabilityOfTransmission(), 1 - hh_r[row][0] * 0.5) << n << " members";
  }
}

TEST(Contributions, UncheckedPathsAgreeWithCheckedOnes) {
  eptest::Inputs in;
  // All seven share one household, cluster, workplace and district, so the densities are uneven
  // fractions such as 20 / 7.
  for (int k = 0; k < 7; ++k) in.population += eptest::person(k < 2 ? 1 : 3, 1, 1, 7, 10);
  eptest::World w(in);
  w.start_run();
  Household& h = w[0].getHH();
  HouseholdCluster& c = w[0].getHC();
  WorkingGroup& wg = w.workplace(7);
  CensusDistrict& cd = w.cd(10);
  StatisticalLocalArea& sla = w.sla(1);
  const TransmissionRates& r = w.groups.rates;
  // The accumulators live in the run's records, not in the group: what is
  // compared is read after each way of adding.
  auto twice = [](auto& group, auto add, auto read) {
    group.reZero();
    add(group, false);
    // Must be read before the next reZero, which wipes the shared record.
    const auto checked = read(group);
    group.reZero();
    add(group, true);
    return std::pair{checked, read(group)};
  };
  const auto joint = [](const auto& g) { return g.getProbabilityOfTransmission(); };
  {
    auto [a, b] = twice(
        h,
        [&](Household& g, bool fast) {
          fast ? g.addInfectedAgentFast(r, 1, 0.4) : g.addInfectedAgent(r, 1, 0.4);
        },
        joint);
    // Guards the equality below: two paths that added nothing would agree at 1.0.
    EXPECT_LT(a, 1.0);
    // Compared exactly, so a fast path that merely came close, say by rounding differently, fails.
    EXPECT_EQ(a, b) << "household of 7";
  }
  {
    auto [a, b] = twice(
        c,
        [&](HouseholdCluster& g, bool fast) {
          // An adult and a child with different strengths bring both rows of the table into play.
          fast ? g.addInfectedAgentFast(r, true, 0.4) : g.addInfectedAgent(r, true, 0.4);
          fast ? g.addInfectedAgentFast(r, false, 0.2) : g.addInfectedAgent(r, false, 0.2);
        },
        [](const HouseholdCluster& g) {
          return std::pair{g.getProbabilityOfTransmission(true),
                           g.getProbabilityOfTransmission(false)};
        });
    EXPECT_LT(a.first, 1.0);
    EXPECT_EQ(a, b);
  }
  {
    auto [a, b] = twice(
        wg,
        [&](WorkingGroup& g, bool fast) {
          fast ? g.addInfectedAgentFast(r, 0.4) : g.addInfectedAgent(r, 0.4);
        },
        joint);
    EXPECT_LT(a, 1.0);
    EXPECT_EQ(a, b);
  }
  {
    auto [a, b] = twice(
        cd,
        [&](CensusDistrict& g, bool fast) {
          fast ? g.addInfectedAgentFast(r, 2, 0.4) : g.addInfectedAgent(r, 2, 0.4);
        },
        joint);
    EXPECT_LT(a, 1.0);
    EXPECT_EQ(a, b);
  }
  {
    auto [a, b] = twice(
        sla,
        [&](StatisticalLocalArea& g, bool fast) {
          fast ? g.addInfectedAgentFast(r, 4, 0.4) : g.addInfectedAgent(r, 4, 0.4);
        },
        joint);
    EXPECT_LT(a, 1.0);
    EXPECT_EQ(a, b);
  }
}

TEST(ReZero, ResetsEveryAccumulatorToExactlyOneAndKeepsDistrictCounts) {
  eptest::Inputs in;
  in.school = "12 5 100\n";
  // A worker, a pupil and a school adult, so that workplace, school, grade and class records are
  // covered.
  in.population = eptest::person(3, 1, 1, 7, 10) + eptest::person(1, 1, 1, -12, 10) +
                  eptest::person(3, 2, 1, -12, 10);
  eptest::World w(in);
  w.start_run();
  for (Agent& a : w.agents) {
    a.setLATENT_PERIOD_(0);
    a.setINFECTION_PERIOD_(30);
    a.setPERCENT_SYMPTOMATIC(0);
    a.setCHILD_PERCENT_SYMPTOMATIC(0);
    a.infect({});
    for (int s = 0; s < 5; ++s) a.step();
  }
  for (int day = 0; day < 2; ++day) {
    for (Agent& a : w.agents) {
      a.addToDaytimeProbabilityOfInfection({});
      a.addToNighttimeProbabilityOfInfection({});
      // No agent is to become symptomatic here, so the household and district flags are raised by
      // hand.
      a.getHH().addSymptomaticAgent();
      a.getCD().addSymptomaticAgent();
    }
  }
  CensusDistrict& cd = w.cd(10);
  // Without something accumulated first, the checks for 1.0 after the reset would prove nothing.
  ASSERT_LT(cd.getProbabilityOfTransmission(), 1.0);
  ASSERT_EQ(cd.get_n_infecteds_tot(), 3u);

  reZeroGroups(w.groups);
  for (Agent& a : w.agents) {
    EXPECT_EQ(a.getHH().getProbabilityOfTransmission(), 1.0);
    EXPECT_FALSE(a.getHH().getSymptomaticInfection());
    EXPECT_EQ(a.getHC().getProbabilityOfTransmission(false), 1.0);
    EXPECT_EQ(a.getHC().getProbabilityOfTransmission(true), 1.0);
    EXPECT_EQ(a.getCD().getProbabilityOfTransmission(), 1.0);
    EXPECT_EQ(a.getSLA().getProbabilityOfTransmission(), 1.0);
    for (uint32_t k = 0; k < a.getNumWGs(); ++k) {
      EXPECT_EQ(a.getWG(k).getProbabilityOfTransmission(), 1.0);
      EXPECT_FALSE(a.getWG(k).getSymptomaticInfection());
    }
    // An agent's own probability follows from its groups' products and falls to exactly 0 once
    // they are back at 1.
    EXPECT_EQ(a.getNighttimeProbabilityOfInfection(), 0.0);
    EXPECT_EQ(a.getDaytimeProbabilityOfInfection(), 0.0);
  }
  // The symptomatic flag goes with the daily reset, while the infection counts belong to the run
  // and stay.
  EXPECT_FALSE(cd.getSymptomaticInfection());
  EXPECT_EQ(cd.get_n_infecteds_tot(), 3u);
  EXPECT_TRUE(cd.is_CD_infected());
  EXPECT_TRUE(cd.is_CD_newly_infected());
}

}  // namespace
