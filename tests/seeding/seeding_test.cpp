/*
 * Checks how an epidemic is started: a fixed number of infections in one SLA, a proportion of the
 * whole population, or daily imports through airports, and how transmission rates depend on
 * probability and scaler. Each seeding test builds a small world through the fixture, calls the
 * seeding code on its agents, then reads their infected state back. Random and airport seeding
 * work from lists held in the Epidemic object, so their init call comes before the first seeding
 * call. The rate tests need no world and compare results for inputs that differ by a factor of
 * two.
 */
#include "seeding/epidemic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/parameters.h"
#include "tests/population/population_fixture.h"

namespace {

using eptest::Inputs;
using eptest::person;
using eptest::World;

// SLA 1 with four residents, SLA 2 with two.
Inputs two_slas(const std::string& seed_slas = "") {
  // Agents 0 to 3 live in SLA 1 and agents 4 and 5 in SLA 2; the tests rely on these ids. Each SLA
  // has one district, 10 and 20, so a count for district 10 covers SLA 1 exactly.
  Inputs in;
  in.sla = "1 0\n2 0\n";
  in.cd = "10 1\n20 2\n";
  for (int k = 0; k < 4; ++k) in.population += person(3, k, 1, 0, 10);
  for (int k = 4; k < 6; ++k) in.population += person(0, k, 2, 0, 20);
  in.seed_slas = seed_slas;
  return in;
}

// Adds up the bool of each agent, so the result comes from the agents themselves and not from a
// counter kept by the seeding code.
int count_infected(const World& w) {
  int n = 0;
  for (const Agent& a : w.agents) n += a.isInfected();
  return n;
}

class Seeding : public testing::Test {
 protected:
  void make(const Inputs& in) {
    // A second call within a test builds the new world before the old one is destroyed. Until the
    // first call the pointer is null, so w() must not be used before make.
    world_ = std::make_unique<World>(in);
    world_->start_run();
  }
  World& w() { return *world_; }
  Parameters p_;
  Epidemic seeding_;
  std::unique_ptr<World> world_;
};

TEST_F(Seeding, SlaSeedingInfectsExactlyTheNumberAskedWithinTheSla) {
  make(two_slas());
  testing::internal::CaptureStdout();
  Epidemic::seed_epi_sla(0, w().sla(1), w().agents, p_.disease());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(count_infected(w()), 0);

  Epidemic::seed_epi_sla(2, w().sla(1), w().agents, p_.disease());
  EXPECT_EQ(count_infected(w()), 2);
  // The district total must follow the infections, not only the state of the agents.
  EXPECT_EQ(w().cd(10).get_n_infecteds_tot(), 2u);

  // Already infected residents are skipped, so asking for the rest completes the SLA.
  Epidemic::seed_epi_sla(2, w().sla(1), w().agents, p_.disease());
  // Two of the four were infected above, so two more leave no choice: the result is the same
  // whichever agents were drawn first.
  for (int id = 0; id < 4; ++id) EXPECT_TRUE(w()[id].isInfected()) << id;
  EXPECT_FALSE(w()[4].isInfected());
  EXPECT_FALSE(w()[5].isInfected());
}

// The picks the seeding rules make, replayed on a parallel stream: a position
// is drawn in the remaining list and removed from it keeping the others' order.
TEST_F(Seeding, PicksFollowTheRandStreamOverTheShrinkingCandidateList) {
  Inputs in;
  for (int k = 0; k < 30; ++k) in.population += person(3, k, 1, 0, 10);
  make(in);
  for (Agent& a : w().agents) a.setPERCENT_SYMPTOMATIC(0.0);  // infect then takes one draw
  const std::vector<int> already = {3, 4, 5, 17, 29};
  // Done before the generator is seeded below, so nothing drawn here could shift the replayed
  // stream.
  for (int id : already) w()[id].setState(DiseaseStates::StateAsymptomatic);

  std::vector<bool> expected(30, false);
  for (int id : already) expected[id] = true;
  rng::AdditiveFeedbackRandom ref(99);
  std::vector<int> candidates(30);
  for (int k = 0; k < 30; ++k) candidates[k] = k;
  for (int i = 0; i < 12; ++i) {
    for (;;) {
      // The divisor shrinks with each draw, hit or miss: 30 for the first, 29 for the second. The
      // unsigned cast keeps the position from being negative.
      const size_t r = static_cast<uint32_t>(ref.next()) % candidates.size();
      const int id = candidates[r];
      // Order matters for later draws: taking position 1 from 0, 1, 2, 3 leaves 0, 2, 3, whereas
      // filling the hole with the last entry would leave 0, 3, 2 and pick other agents.
      candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(r));
      // An agent already infected uses up a draw and its place in the list but does not count
      // towards the 12. With 25 of 30 uninfected, the list cannot run out.
      if (!expected[id]) {
        expected[id] = true;
        // Stands for the one draw that infecting takes.
        ref.next();
        break;
      }
    }
  }
  rng::srand(99);
  Epidemic::seed_epi_sla(12, w().sla(1), w().agents, p_.disease());
  for (int id = 0; id < 30; ++id) EXPECT_EQ(w()[id].isInfected(), expected[id]) << id;
  // Equal next values show that both streams stand at the same point. Each side gives up one
  // number here, so they stay in step for the second half.
  EXPECT_EQ(rng::rand(), ref.next()) << "same number of draws";

  // Random seeding draws over the whole list again and again.
  seeding_.init_random_population_seed(w().agents);
  for (int i = 0; i < 6; ++i) {
    for (;;) {
      // Nothing is removed, so the divisor stays 30. There are 17 infected by now, which leaves 13
      // for the 6 wanted (0.2 of 30).
      const int id = static_cast<int>(static_cast<uint32_t>(ref.next()) % 30);
      if (!expected[id]) {
        expected[id] = true;
        ref.next();
        break;
      }
    }
  }
  testing::internal::CaptureStdout();
  seeding_.seed_epi_agents(0.2, w().agents, p_.disease());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Infecting 6 agents randomly.\nDone.\n");
  for (int id = 0; id < 30; ++id) EXPECT_EQ(w()[id].isInfected(), expected[id]) << id;
  EXPECT_EQ(rng::rand(), ref.next());
}

TEST_F(Seeding, SlaSeedingOfEveryResidentInfectsAll) {
  make(two_slas());
  Epidemic::seed_epi_sla(4, w().sla(1), w().agents, p_.disease());
  EXPECT_EQ(count_infected(w()), 4);
}

TEST_F(Seeding, SlaSeedingBeyondTheResidentsEndsTheProcess) {
  make(two_slas());
  // The statement runs in a child process, so the exit does not end the test program, and the
  // pattern is matched against its stderr.
  EXPECT_EXIT(
      Epidemic::seed_epi_sla(3, w().sla(2), w().agents, p_.disease()), testing::ExitedWithCode(1),
      "^Not enough uninfected agents SLA:2 \\(originally 2 agents, and infected 0 so far\\)\n$");
}

TEST_F(Seeding, RandomSeedingInfectsTheProportionOfThePopulation) {
  make(two_slas());
  seeding_.init_random_population_seed(w().agents);
  ASSERT_EQ(seeding_.agent_list_, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));

  testing::internal::CaptureStdout();
  // 0.1 of 6 agents is 0.6, which is cut down to 0, not rounded to 1.
  seeding_.seed_epi_agents(0.1, w().agents, p_.disease());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Infecting 0 agents randomly.\nDone.\n");
  EXPECT_EQ(count_infected(w()), 0);

  testing::internal::CaptureStdout();
  seeding_.seed_epi_agents(0.5, w().agents, p_.disease());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Infecting 3 agents randomly.\nDone.\n");
  EXPECT_EQ(count_infected(w()), 3);

  // A new run is started first, since with three agents still infected only three others could be
  // newly infected.
  w().start_run();
  seeding_.seed_epi_agents(1.0, w().agents, p_.disease());
  EXPECT_EQ(count_infected(w()), 6);
}

TEST_F(Seeding, RandomSeedingAboveAllAgentsEndsTheProcess) {
  make(two_slas());
  seeding_.init_random_population_seed(w().agents);
  EXPECT_EXIT(seeding_.seed_epi_agents(1.5, w().agents, p_.disease()), testing::ExitedWithCode(1),
              "^Proportion of agents to infect \\(1\\.5\\) greater than 100%\\. Exiting\\.\n$");
}

TEST_F(Seeding, AirportInfectsOnlyWithinItsCatchment) {
  // A million passengers bring about 40 imports a day into the two residents of SLA 2.
  make(two_slas("0 1\n1000000 2\n"));
  seeding_.init_airport_seeded_slas(w().input_dir(), w().groups);
  ASSERT_EQ(seeding_.n_commuters_to_airport_agents_.size(), 2u);
  // Entries keep the order of the file's lines: the passenger count first, then the ids of the
  // residents of the SLAs named after it.
  EXPECT_EQ(seeding_.n_commuters_to_airport_agents_[0].second, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(seeding_.n_commuters_to_airport_agents_[1].second, (std::vector<uint32_t>{4, 5}));

  std::vector<uint64_t> infected;
  seeding_.seed_epi_airports(w().agents, infected, p_.disease());
  // Sorted because the order in which agents are imported is random.
  std::sort(infected.begin(), infected.end());
  EXPECT_EQ(infected, (std::vector<uint64_t>{4, 5}));
  for (int id = 0; id < 4; ++id) EXPECT_FALSE(w()[id].isInfected()) << "no passengers, no imports";

  // Removed agents count as not infected and can be imported again.
  for (Agent& a : w().agents) a.setState(DiseaseStates::StateRemoved);
  infected.clear();
  seeding_.seed_epi_airports(w().agents, infected, p_.disease());
  EXPECT_EQ(infected.size(), 2u);
}

TEST_F(Seeding, AirportWithoutPassengersNeverInfects) {
  make(two_slas("0 1 2\n"));
  seeding_.init_airport_seeded_slas(w().input_dir(), w().groups);
  std::vector<uint64_t> infected;
  // Imports are random, so one day without any would prove little; fifty days make a wrong
  // non-zero rate likely to show.
  for (int day = 0; day < 50; ++day) seeding_.seed_epi_airports(w().agents, infected, p_.disease());
  EXPECT_TRUE(infected.empty());
  EXPECT_EQ(count_infected(w()), 0);
}

TEST_F(Seeding, BadAirportFilesEndTheProcess) {
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"100 1 77\n", "Unknown SLA in .*SeedSLAs.dat: 77\n$"},
      // A negative count would read as nearly 2^64 passengers a day.
      {"5 1\n  -5 1 2\n", "^.*/SeedSLAs.dat:2: passenger count '-5' is negative\n$"},
      {"4294967296 1\n",
       "^.*/SeedSLAs.dat:1: passenger count '4294967296' is too large \\(at most 4294967295\\)\n$"},
      // Stopping the SLA list here would lose the rest of the line.
      {"5 1\n\n7 1 x 2\n", "^.*/SeedSLAs.dat:3: SLA 'x' is not a number\n$"},
      {"5 1.5\n", "^.*/SeedSLAs.dat:1: SLA '1.5' is not a whole number\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    make(two_slas(c.file));
    EXPECT_EXIT(
        seeding_.init_airport_seeded_slas(w().input_dir(), w().groups),
        testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(Seeding, AirportFileWithMarkCrlfAndBlankLinesReadsEveryAirport) {
  // The literal is split after the byte order mark because a hex escape takes in every hex digit
  // that follows, so the 5 would become part of \xBF.
  make(two_slas("\xEF\xBB\xBF" "5 1\r\n\r\n  \n7 2 1\r\n"));
  seeding_.init_airport_seeded_slas(w().input_dir(), w().groups);
  ASSERT_EQ(seeding_.n_commuters_to_airport_agents_.size(), 2u);
  EXPECT_EQ(seeding_.n_commuters_to_airport_agents_[0].first, 5u);
  EXPECT_EQ(seeding_.n_commuters_to_airport_agents_[1].first, 7u);
}

TEST_F(Seeding, LargestPassengerCountIsAccepted) {
  // This is 2^32 - 1, the largest value 32 bits hold; one more is refused in the test of bad
  // files.
  make(two_slas("4294967295 1\n"));
  seeding_.init_airport_seeded_slas(w().input_dir(), w().groups);
  ASSERT_EQ(seeding_.n_commuters_to_airport_agents_.size(), 1u);
  EXPECT_EQ(seeding_.n_commuters_to_airport_agents_[0].first, 4294967295u);
}

}  // namespace

namespace {

// The probability scales the contact rates (workplaces, clusters, districts,
// SLAs); schools and households take the scaler alone.
TEST(TransmissionRates, ProbabilityScalesOnlyTheContactRates) {
  const TransmissionRates a = Epidemic::transmission_rates(0.08, 2.75);
  const TransmissionRates b = Epidemic::transmission_rates(0.16, 2.75);
  EXPECT_DOUBLE_EQ(a.working[0], 2.75 * 0.08 * 0.05);
  EXPECT_DOUBLE_EQ(b.working[0], 2 * a.working[0]);
  // Compared for exact equality, as the probability must not enter these values at all.
  for (int t = 1; t < 4; ++t) EXPECT_EQ(b.working[t], a.working[t]) << "type " << t;
  for (int ag = 0; ag < 5; ++ag) {
    EXPECT_DOUBLE_EQ(b.sla[ag], 2 * a.sla[ag]);
    EXPECT_DOUBLE_EQ(b.cd[ag], 2 * a.cd[ag]);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(b.household[s][ag], a.household[s][ag]);
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_DOUBLE_EQ(b.cluster[i][j], 2 * a.cluster[i][j]);
  }
  // Same probability as a but twice the scaler, so even the rates that ignore the probability must
  // double.
  const TransmissionRates c = Epidemic::transmission_rates(0.08, 5.5);
  EXPECT_DOUBLE_EQ(c.household[0][0], 2 * a.household[0][0]);
  EXPECT_DOUBLE_EQ(c.working[3], 2 * a.working[3]);
}

}  // namespace
