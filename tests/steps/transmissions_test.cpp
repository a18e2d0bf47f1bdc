#include "steps/transmissions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/parameters.h"
#include "steps/steps.h"
#include "tests/population/population_fixture.h"

namespace {

using eptest::person;

// Three adults of one household; only the household passes an infection on.
eptest::Inputs one_household() {
  eptest::Inputs in;
  for (int k = 0; k < 3; ++k) in.population += person(3, 1, 1, 7, 10);
  return in;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

// Agents 0 and 1 infectious, 1 vaccinated (its factor halved), 2 susceptible:
// each night that infects 2, its infector is 0 when the record's draw falls in
// 0's share of the log of the household's escape, -log(1 - x0) over the sum,
// x the household rate times the factor; and over many nights the infectors
// come in those shares.
TEST(Transmissions, HouseholdInfectorsFollowTheirShareOfTheLogOfEscape) {
  eptest::World world(one_household());
  TransmissionRates& r = world.groups.rates;
  r.working.fill(0.0);
  r.sla.fill(0.0);
  r.cd.fill(0.0);
  for (auto& row : r.cluster) row.fill(0.0);
  for (auto& row : r.household) row.fill(3.0);
  Parameters p;
  p.VEi_2 = 0.5;
  TransmissionRecord record(world.agents, world.groups);
  const uint32_t size_group = world.groups.households[0].getHouseholdSizeGroup();
  int infected = 0, by_first = 0;
  double expected_first = 0.0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    world.start_run(seed);
    for (Agent& a : world.agents) {
      a.setLATENT_PERIOD_(0);
      a.setPEAK_VIRAL_TITER_(1);
      a.setINFECTION_PERIOD_(20);
      a.setPERCENT_SYMPTOMATIC(0.0);
    }
    world[1].setVacState(VacStates::vaccinated_general);
    for (int id : {0, 1}) {
      world[id].infect({});
      world[id].step();  // the night's step brings it to its peak
    }
    record.start_run(seed);
    record.begin_day(3);
    simulateNighttime(world.run(p, nullptr, &record));
    std::string& lines = record.lines();
    if (!world[2].isInfected()) {
      EXPECT_EQ(lines, "");
      continue;
    }
    ++infected;
    const double w0 =
        -std::log(1.0 - r.household[size_group][3] * world[0].computeFactor({0, 0.5, 0}));
    const double w1 =
        -std::log(1.0 - r.household[size_group][3] * world[1].computeFactor({0, 0.5, 0}));
    ASSERT_GT(w1, 0.0);
    ASSERT_LT(w1, w0);
    const bool first = TransmissionRecord::uniform(seed, 2, 2 * 3 + 1) * (w0 + w1) < w0;
    ASSERT_EQ(lines.back(), '\n');
    const std::vector<std::string> f = fields(lines.substr(0, lines.size() - 1));
    ASSERT_EQ(f.size(), 10u) << lines;
    EXPECT_EQ(f[0], "3");
    EXPECT_EQ(f[1], "night");
    EXPECT_EQ(f[2], "2");
    EXPECT_EQ(f[3], "3");
    EXPECT_EQ(f[5], "household");
    EXPECT_EQ(f[6], first ? "0" : "1") << "seed " << seed;
    EXPECT_EQ(f[7], "3");
    EXPECT_EQ(f[8], "1") << "stepped twice since infected";
    EXPECT_EQ(f[9], "asymptomatic");
    by_first += first ? 1 : 0;
    expected_first += w0 / (w0 + w1);
    lines.clear();
  }
  ASSERT_GT(infected, 1500);
  // The draws are a hash: their shares as the weights' within a few standard errors.
  const double share = static_cast<double>(by_first) / infected,
               expected = expected_first / infected;
  EXPECT_NEAR(share, expected, 4 * std::sqrt(expected * (1 - expected) / infected));
  EXPECT_NEAR(expected, 0.79, 0.01) << "vaccinated: x 0.45 against 0.9";
}

}  // namespace
