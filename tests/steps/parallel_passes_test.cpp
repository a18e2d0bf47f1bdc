#include "steps/parallel_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/population/population_fixture.h"

namespace {

using eptest::person;

// The roster merged on the pool is the one InfectedRoster::current makes from
// the same lists: sorted, without repeats, cut at the number of agents.
TEST(PassPool, RosterMergesAsTheOneThreadRoster) {
  eptest::Inputs in;
  constexpr uint32_t kAgents = 3000;
  for (uint32_t k = 0; k < kAgents; ++k) in.population += person(3, 1 + k / 4, 1, 7, 10);
  eptest::World world(in);
  Agent::Stores& stores = Agent::stores();
  parallel::PassPool pool(3, world.groups, stores);

  struct Case {
    const char* name;
    std::vector<uint32_t> infected, newly;
  };
  std::vector<Case> cases = {
      {"nothing new", {1, 5, 9}, {}},
      {"nothing before", {}, {7, 3, 3, 0}},
      {"in both lists", {2, 4, 6}, {4, 6, 8}},
      {"at and past the end", {kAgents - 1}, {kAgents, kAgents - 1, kAgents + 5, 0}},
      {"one of each", {kAgents / 2}, {kAgents / 2 + 1}},
  };
  // Long lists, cut into many ranges: newly in agent order with repeats of the
  // roster, then out of order.
  std::mt19937 gen(7);
  for (const bool sorted : {true, false}) {
    Case c{sorted ? "long, in order" : "long, out of order", {}, {}};
    for (uint32_t id = 0; id < kAgents; ++id) {
      if (gen() % 3 == 0) c.infected.push_back(id);
      if (gen() % 5 == 0) c.newly.push_back(id);
    }
    if (!sorted) std::shuffle(c.newly.begin(), c.newly.end(), gen);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    stores.infected = c.infected;
    stores.newly = c.newly;
    const std::vector<uint32_t> expected = InfectedRoster::current(world.agents);
    stores.infected = c.infected;
    stores.newly = c.newly;
    EXPECT_EQ(pool.roster(world.agents), expected) << c.name;
    EXPECT_TRUE(stores.newly.empty()) << c.name;
  }
}

}  // namespace
