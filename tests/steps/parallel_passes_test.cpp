#include "steps/parallel_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/population/population_fixture.h"

namespace {

using eptest::person;

// Calls f on every number a counter holds, in order.
template <typename T, typename F>
void each_number(T& c, F f) {
  if constexpr (std::is_integral_v<T>) {
    f(c);
  } else {
    for (auto& x : c) each_number(x, f);
  }
}
// Every number of every registered counter of s, in the lists' order.
template <typename S, typename F>
void each_registered(S& s, F f) {
  std::remove_const_t<S>::each_counter([&](auto c) { each_number(s.*c.member, f); });
}
template <typename F>
void each_registered(Statistics& s, F f) {
  each_registered(s.day, f);
  each_registered(s.run, f);
  each_registered(s.vac, f);
}
std::vector<int64_t> numbers(Statistics& s) {
  std::vector<int64_t> out;
  each_registered(s, [&](auto& x) { out.push_back(static_cast<int64_t>(x)); });
  return out;
}
// Every number a distinct value from `from` on.
void fill(Statistics& s, int64_t from) {
  each_registered(s,
                  [&](auto& x) { x = static_cast<std::remove_reference_t<decltype(x)>>(from++); });
}
// The sizes of the counters by SLA.
template <typename S>
std::vector<size_t> sla_sizes(S& s) {
  std::vector<size_t> out;
  S::each_counter([&](auto c) {
    using T = typename decltype(c)::Type;
    if constexpr (std::is_same_v<T, SlaCounts>) out.push_back((s.*c.member).size());
    if constexpr (std::is_same_v<T, AgeSlaCounts>) {
      for (const SlaCounts& v : s.*c.member) out.push_back(v.size());
    }
  });
  return out;
}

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

// Whatever a pool thread raises, of any counter in the registry, reaches the
// run's counts: each thread's are sized like the run's, each number of each
// holds its own value, and the merge adds them all and zeroes the threads'.
TEST(PassPool, MergesEveryRegisteredCounterOfEveryThread) {
  eptest::Inputs in;
  for (uint32_t k = 0; k < 8; ++k) in.population += person(3, 1 + k / 4, 1, 7, 10);
  eptest::World world(in);
  constexpr uint32_t kThreads = 3;
  constexpr size_t kSlas = 4;
  parallel::PassPool pool(kThreads, world.groups, Agent::stores());
  Statistics stats(kSlas);
  EXPECT_EQ(sla_sizes(stats.day), std::vector<size_t>(sla_sizes(stats.day).size(), kSlas));
  EXPECT_EQ(sla_sizes(stats.run), std::vector<size_t>(sla_sizes(stats.run).size(), kSlas));
  fill(stats, 1);
  pool.prepare_counts(stats);
  std::vector<int64_t> want = numbers(stats);
  for (uint32_t t = 0; t < kThreads; ++t) {
    ASSERT_EQ(numbers(pool.partial(t)).size(), want.size()) << "thread " << t << " not sized";
    EXPECT_EQ(numbers(pool.partial(t)), std::vector<int64_t>(want.size(), 0)) << "thread " << t;
    fill(pool.partial(t), 1000 * (t + 1));
    const std::vector<int64_t> part = numbers(pool.partial(t));
    for (size_t i = 0; i < want.size(); ++i) want[i] += part[i];
  }
  pool.merge_counts(stats);
  EXPECT_EQ(numbers(stats), want);
  for (uint32_t t = 0; t < kThreads; ++t)
    EXPECT_EQ(numbers(pool.partial(t)), std::vector<int64_t>(want.size(), 0)) << "thread " << t;

  // The daily and per-run resets zero every counter of their lists and size
  // those by SLA anew; the vaccinations are left.
  constexpr size_t kMore = 6;
  reset_counters(stats.day, kMore);
  reset_counters(stats.run, kMore);
  EXPECT_EQ(sla_sizes(stats.day), std::vector<size_t>(sla_sizes(stats.day).size(), kMore));
  EXPECT_EQ(sla_sizes(stats.run), std::vector<size_t>(sla_sizes(stats.run).size(), kMore));
  Statistics zero(kMore);
  zero.vac = stats.vac;
  EXPECT_EQ(numbers(stats), numbers(zero));
  // And a thread's counts follow the run's new sizes.
  pool.prepare_counts(stats);
  EXPECT_EQ(numbers(pool.partial(0)).size(), numbers(stats).size());
}

// Helpers asleep, awake or put to sleep by a long gap inside an Awake all take
// part in the next job, and every task runs once: a job that found a sleeper
// uncounted would leave it asleep, and the run's thread would do every task.
TEST(PassPool, HelpersWakeForEveryJobAwakeOrAsleep) {
  eptest::Inputs in;
  for (uint32_t k = 0; k < 8; ++k) in.population += person(3, 1 + k / 4, 1, 7, 10);
  eptest::World world(in);
  constexpr uint32_t kThreads = 3, kTasks = 24;
  parallel::PassPool pool(kThreads, world.groups, Agent::stores());
  const std::thread::id own = std::this_thread::get_id();
  const auto job = [&](const char* when) {
    std::vector<std::atomic<uint32_t>> runs(kTasks);
    std::atomic<uint32_t> by_helpers{0};
    pool.parts(kTasks, [&](uint32_t part) {
      runs[part].fetch_add(1);
      if (std::this_thread::get_id() != own) by_helpers.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (uint32_t t = 0; t < kTasks; ++t) EXPECT_EQ(runs[t].load(), 1u) << when << " task " << t;
    EXPECT_GT(by_helpers.load(), 0u) << when << ": no helper took a task";
  };
  const auto gap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  job("first job");
  gap();
  job("after the helpers slept");
  {
    const parallel::PassPool::Awake awake(&pool);
    job("awake");
    job("awake, at once after");
    gap();  // longer than the helpers wait awake
    job("awake, after a long gap");
  }
  gap();
  job("after the Awake");
}

}  // namespace
