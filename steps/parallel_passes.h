#pragma once
// One run's passes on several threads. A pass over the population draws from
// one stream in agent order, but what each susceptible agent draws against is
// fixed before the pass: helper threads work out every agent's probabilities
// (the random reads of its groups, the cost of a pass) chunk by chunk, while
// the run's own thread consumes the stream against them in agent order. An
// infection lends the stream to Agent::infect there, exactly as on one thread.

#include <atomic>
#include <barrier>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/random.h"
#include "model/agent.h"
#include "model/statistics.h"

namespace parallel {

// The draws r of the rand stream with happens(p, r) are those below this
// limit: a prefix, since r / kMax grows with r. Not a number, 0 and below: none.
inline uint32_t limit_of(double p) {
  if (!(p > 0.0)) return 0;
  constexpr uint32_t kTop = 1u << 31;
  const double x = p * 2147483647.0;
  uint32_t t = x < 2147483647.0 ? static_cast<uint32_t>(x) : 2147483647u;
  while (t > 0 && !rng::happens(p, static_cast<int32_t>(t - 1))) --t;
  while (t < kTop && rng::happens(p, static_cast<int32_t>(t))) ++t;
  return t;
}

// Helper threads owned by one run, bound to its world, idle between passes.
class PassPool {
 public:
  // n_threads counts the run's own thread.
  PassPool(uint32_t n_threads, Groups& groups, Agent::Stores& stores);
  ~PassPool();
  PassPool(const PassPool&) = delete;
  PassPool& operator=(const PassPool&) = delete;

  uint32_t size() const { return n_; }

  // Calls job(t) for t = 0 .. size() - 1, t = 0 on the calling thread, and
  // returns once every call has.
  template <typename F>
  void run(F& job) {
    call_ = [](void* f, uint32_t t) { (*static_cast<F*>(f))(t); };
    job_ = &job;
    start_.arrive_and_wait();
    job(0);
    done_.arrive_and_wait();
  }

  // The pool of the run on this thread, or none: set for the length of a run.
  static PassPool* current() { return current_; }
  class Use {
   public:
    explicit Use(PassPool* pool) : before_(current_) { current_ = pool; }
    ~Use() { current_ = before_; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    PassPool* before_;
  };

  // The counts of thread t during a pass, added into the run's by merge_counts.
  Statistics& partial(uint32_t t) { return partial_[t]; }
  // Adds every thread's counts into stats in thread order and zeroes them.
  void merge_counts(Statistics& stats);
  // Sizes the partial counts like stats; allocates only when the SLAs change.
  void prepare_counts(const Statistics& stats);

  // Buffers of an exposure pass, in chunks of whole agents.
  static constexpr uint32_t kChunkAgents = 4096;
  struct Chunk {
    std::vector<uint32_t> limit, owner;  // one entry a draw
    uint32_t n_draws = 0;
    std::atomic<uint64_t> ready{0};  // the chunk number + 1 once planned
  };
  Chunk& slot(uint64_t chunk) { return chunks_[chunk % chunks_.size()]; }
  size_t n_slots() const { return chunks_.size(); }
  void prepare_chunks(uint32_t max_draws);
  std::atomic<uint64_t> next_chunk{0}, swept{0};

 private:
  void work(uint32_t t);
  void bind_to_world();

  const uint32_t n_;
  Groups& groups_;
  Agent::Stores& stores_;
  std::barrier<> start_, done_;
  void (*call_)(void*, uint32_t) = nullptr;
  void* job_ = nullptr;
  bool stop_ = false;
  std::vector<Statistics> partial_;
  std::vector<Chunk> chunks_;
  uint32_t max_draws_ = 0;
  std::vector<std::thread> threads_;
  static inline constinit thread_local PassPool* current_ = nullptr;
};

// Waits until a reaches at least v.
inline void wait_for(const std::atomic<uint64_t>& a, uint64_t v) {
  for (uint32_t spins = 0;; ++spins) {
    const uint64_t now = a.load(std::memory_order_acquire);
    if (now >= v) return;
    if (spins < 256) {
      __builtin_ia32_pause();
    } else {
      a.wait(now, std::memory_order_acquire);
    }
  }
}

// One exposure pass on the pool, with the draws of one thread:
//   plan(agent, P) for a susceptible agent: the probabilities of its draws in
//     order, returns their number (at most kMaxDraws);
//   count(agent, partial) for any other agent: its counts, into a thread's own;
//   hit(agent, j) for an agent whose draw j hits: its infection, which draws
//     from the stream itself.
// The thread of the run consumes the stream; the others plan the chunks.
template <uint32_t kMaxDraws, typename Plan, typename Count, typename Hit>
void expose(PassPool& pool, agent_map_type& agents, Statistics& stats, Plan plan, Count count,
            Hit hit) {
  const size_t n_agents = agents.size();
  const uint64_t n_chunks = (n_agents + PassPool::kChunkAgents - 1) / PassPool::kChunkAgents;
  pool.prepare_counts(stats);
  pool.prepare_chunks(kMaxDraws);
  pool.next_chunk.store(0, std::memory_order_relaxed);
  pool.swept.store(0, std::memory_order_relaxed);
  const uint64_t n_slots = pool.n_slots();
  auto job = [&](uint32_t t) {
    if (t == 0) {
      // The stream's position is held here, in a register: a cursor handed to
      // hit() would live in memory, and every draw wait for its store.
      rng::AdditiveFeedbackRandom& stream = rng::rand_stream();
      uint32_t pos = stream.position();
      for (uint64_t c = 0; c < n_chunks; ++c) {
        PassPool::Chunk& ch = pool.slot(c);
        wait_for(ch.ready, c + 1);
        const uint32_t* limit = ch.limit.data();
        const uint32_t n = ch.n_draws;
        constexpr uint32_t kBatch = rng::AdditiveFeedbackRandom::kBatch, kBlock = 8;
        for (uint32_t k = 0; k < n;) {
          // Eight draws at a time while none of them hits, the most of a pass.
          if (k + kBlock <= n && pos + kBlock <= kBatch) {
            __builtin_prefetch(limit + k + 256);  // written on another core
            uint32_t hits = 0;
            for (uint32_t i = 0; i < kBlock; ++i)
              hits |= static_cast<uint32_t>(stream.output(pos + i)) < limit[k + i];
            if (hits == 0) {
              k += kBlock;
              pos += kBlock;
              continue;
            }
          }
          if (pos == kBatch) {
            stream.refill();
            pos = 0;
          }
          if (static_cast<uint32_t>(stream.output(pos++)) < limit[k]) [[unlikely]] {
            const uint32_t id = ch.owner[k];
            uint32_t first = k;
            while (first > 0 && ch.owner[first - 1] == id) --first;
            stream.set_position(pos);
            hit(agents[id], k - first);  // draws from the stream itself
            pos = stream.position();
            while (k < n && ch.owner[k] == id) ++k;  // its later draws are not made
          } else {
            ++k;
          }
        }
        pool.swept.store(c + 1, std::memory_order_release);
        pool.swept.notify_all();
      }
      stream.set_position(pos);
      return;
    }
    Statistics& partial = pool.partial(t);
    double P[kMaxDraws];
    for (;;) {
      const uint64_t c = pool.next_chunk.fetch_add(1, std::memory_order_relaxed);
      if (c >= n_chunks) return;
      if (c >= n_slots) wait_for(pool.swept, c - n_slots + 1);  // its slot is free
      PassPool::Chunk& ch = pool.slot(c);
      uint32_t* limit = ch.limit.data();
      uint32_t* owner = ch.owner.data();
      uint32_t w = 0;
      const size_t lo = c * PassPool::kChunkAgents;
      const size_t hi = std::min(n_agents, lo + PassPool::kChunkAgents);
      for (size_t id = lo; id < hi; ++id) {
        Agent& agent = agents[id];
        if (agent.isSusceptible()) {
          const uint32_t m = plan(agent, P);
          for (uint32_t j = 0; j < m; ++j) {
            limit[w] = limit_of(P[j]);
            owner[w] = static_cast<uint32_t>(id);
            ++w;
          }
        } else {
          count(agent, partial);
        }
      }
      ch.n_draws = w;
      ch.ready.store(c + 1, std::memory_order_release);
      ch.ready.notify_all();
    }
  };
  pool.run(job);
  pool.merge_counts(stats);
}

}  // namespace parallel
