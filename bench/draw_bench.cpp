// The cost of one draw in its forms: the C library's locked rand, the inline
// stream, and the event test with and without the division, alone and through a
// pass's cursor. Each iteration tests one event against a row of probabilities
// shaped like the passes' (mostly exact zeros: groups with nobody infected).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "base/random.h"

namespace {

// The benchmarks draw as a run does, from streams bound to their thread.
rng::Streams g_streams;
const rng::Bind g_bound(g_streams);

const std::vector<double>& probabilities() {
  static const std::vector<double> p = [] {
    std::vector<double> v(4096, 0.0);
    for (size_t i = 0; i < v.size(); i += 5) v[i] = 0.001 * static_cast<double>(i % 97);
    return v;
  }();
  return p;
}

void BM_CLibraryRand(benchmark::State& state) {
  ::srand(1);
  for (auto _ : state) benchmark::DoNotOptimize(::rand());
}
BENCHMARK(BM_CLibraryRand);

void BM_StreamRand(benchmark::State& state) {
  rng::srand(1);
  for (auto _ : state) benchmark::DoNotOptimize(rng::rand());
}
BENCHMARK(BM_StreamRand);

template <typename Test>
void run_events(benchmark::State& state, Test test) {
  const std::vector<double>& p = probabilities();
  rng::srand(1);
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += test(p[i]);
    i = (i + 1) & (p.size() - 1);
  }
  benchmark::DoNotOptimize(hits);
}

void BM_EventByQuotient(benchmark::State& state) {
  run_events(state, [](double p) { return p > rng::uniform(); });
}
BENCHMARK(BM_EventByQuotient);

void BM_EventByChance(benchmark::State& state) {
  run_events(state, [](double p) { return rng::chance(p); });
}
BENCHMARK(BM_EventByChance);

void BM_EventByCursorQuotient(benchmark::State& state) {
  rng::StreamCursor draws;
  run_events(state, [&](double p) { return p > draws.next() / 2147483647.0; });
}
BENCHMARK(BM_EventByCursorQuotient);

void BM_EventByCursorChance(benchmark::State& state) {
  rng::StreamCursor draws;
  run_events(state, [&](double p) { return draws.chance(p); });
}
BENCHMARK(BM_EventByCursorChance);

}  // namespace
