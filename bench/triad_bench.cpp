// The machine's memory bandwidth: a STREAM-style triad, a[i] = b[i] + s * c[i],
// over arrays many times the last-level cache, on one thread and on several.
// Each thread works on its own contiguous slice of the shared arrays. Bytes are
// counted as the triad convention counts them, 24 an element (two loads and one
// store; the read a store's cache line costs first is not counted).
//
// usage: triad_bench [benchmark flags] [THREADS ...]   (default: 1 and every core)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// 128 MiB an array: 384 MiB in all, twelve times a 32 MiB last-level cache.
constexpr size_t kElements = size_t{1} << 24;

struct Arrays {
  std::vector<double> a, b, c;
  Arrays() : a(kElements, 0.0), b(kElements, 1.0), c(kElements, 2.0) {}
};

Arrays& arrays() {
  static Arrays x;
  return x;
}

void BM_Triad(benchmark::State& state) {
  Arrays& x = arrays();
  const size_t per = kElements / static_cast<size_t>(state.threads());
  const size_t begin = per * static_cast<size_t>(state.thread_index());
  double* a = x.a.data() + begin;
  const double* b = x.b.data() + begin;
  const double* c = x.c.data() + begin;
  const double s = 3.0;
  for (auto _ : state) {
    for (size_t i = 0; i < per; ++i) a[i] = b[i] + s * c[i];
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per * 3 * sizeof(double)));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<int> threads;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long t = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || t < 1 || t > 4096) {
      std::fprintf(stderr, "triad_bench: not a thread count: %s\n", argv[i]);
      return 1;
    }
    threads.push_back(static_cast<int>(t));
  }
  if (threads.empty()) threads = {1, static_cast<int>(std::thread::hardware_concurrency())};
  arrays();  // first touched here, outside every timing
  auto* b = benchmark::RegisterBenchmark("BM_Triad", BM_Triad)->UseRealTime();
  for (int t : threads) b->Threads(t);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
