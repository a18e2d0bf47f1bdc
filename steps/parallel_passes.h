#pragma once
// One run's passes on several threads. A pass over the population draws from
// one stream in agent order, but what each susceptible agent draws against is
// fixed before the pass: helper threads work out every agent's probabilities
// (the random reads of its groups, the cost of a pass) chunk by chunk, while
// the run's own thread consumes the stream against them in agent order. An
// infection lends the stream to Agent::infect there, exactly as on one thread.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/random.h"
#include "model/agent.h"
#include "model/statistics.h"

namespace parallel {

// limit_of's rounding case: t is within one or two of the limit, and the
// tests near it need the quotient.
[[gnu::cold, gnu::noinline]] inline uint32_t limit_near(double p, uint32_t t) {
  constexpr uint32_t kTop = 1u << 31;
  if (rng::happens(p, static_cast<int32_t>(t))) {
    ++t;
    while (t < kTop && rng::happens(p, static_cast<int32_t>(t))) ++t;
  } else {
    while (t > 0 && !rng::happens(p, static_cast<int32_t>(t - 1))) --t;
  }
  return t;
}

// The draws r of the rand stream with happens(p, r) are those below this
// limit: a prefix, since r / kMax grows with r. Not a number, 0 and below: none.
// Inlined into the planners, which make one for each draw of an agent whose
// multipliers are not 1.
[[gnu::always_inline]] inline uint32_t limit_of(double p) {
  if (!(p > 0.0)) return 0;
  const double x = p * 2147483647.0;
  const uint32_t t = x < 2147483647.0 ? static_cast<uint32_t>(x) : 2147483647u;
  // t is the limit or one below it but for rounding. Nearly always t hits and
  // t + 1 misses by happens()'s first tests, without the quotient: the limit
  // is t + 1 (also where t + 1 is 2^31, past every output).
  constexpr double kReciprocal = 1.0 / 2147483647.0;
  const double at = p - static_cast<double>(t) * kReciprocal;
  const double next = p - static_cast<double>(t + 1) * kReciprocal;
  if (__builtin_expect(at > 0x1p-50 && (next < -0x1p-50 || t == 2147483647u), 1)) return t + 1;
  return limit_near(p, t);
}

// Fetches a line in the state a store needs. __builtin_prefetch(p, 1) is a
// read prefetch on the baseline target, which brings a line last written on
// another core in shared: the store then waits on a second transfer.
// PREFETCHW runs on every x86-64 processor (a no-op on those without it).
[[gnu::always_inline]] inline void prefetch_for_write(const void* p) {
  asm volatile("prefetchw %0" ::"m"(*static_cast<const char*>(p)));
}

// Waits until a reaches at least v, the short waits inside a job: a spin,
// then giving the core away until it does. No sleep: waking a sleeper costs a
// system call on every chunk.
inline void wait_for(const std::atomic<uint64_t>& a, uint64_t v) {
  for (uint32_t spins = 0; a.load(std::memory_order_acquire) < v; ++spins) {
    if (spins < 64) {
      __builtin_ia32_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

// An infection found by an exposure pass's sweep: the agent (until its chunk
// is swept, the draw's place in the chunk), the index of the draw that hit
// among the agent's draws, and the course drawn after it.
struct Hit {
  uint32_t id;
  uint8_t draw;
  bool symptomatic;
};

// What the sweep needs of a draw that hits, in a byte: the draw's index among
// the agent's, how many of its draws follow (not made once it is infected) and
// its course class (Agent::courseClass).
struct Draw {
  static constexpr uint32_t kIndexBits = 2;
  static uint8_t pack(uint32_t index, uint32_t after, uint32_t course_class) {
    return static_cast<uint8_t>(index | after << kIndexBits | course_class << (2 * kIndexBits));
  }
  static uint32_t index(uint32_t d) { return d & ((1u << kIndexBits) - 1); }
  static uint32_t after(uint32_t d) { return (d >> kIndexBits) & ((1u << kIndexBits) - 1); }
  static uint32_t course_class(uint32_t d) { return d >> (2 * kIndexBits); }
};
static_assert(Agent::kCourseClasses <= 1u << (8 - 2 * Draw::kIndexBits));

// The largest output below a limit (limit_of), -1 for none.
inline int32_t last_below(uint32_t limit) { return static_cast<int32_t>(limit - 1); }

// The largest output of the rand stream that makes an event of probability p
// happen, -1 for none.
inline int32_t last_hit_of(double p) { return last_below(limit_of(p)); }

// Where the course of an infection is symptomatic, by course class: the draw
// Agent::infect compares with its chance.
struct CourseLimits {
  explicit CourseLimits(const DiseaseEfficacy& ved) {
    for (uint32_t k = 0; k < Agent::kCourseClasses; ++k)
      last[k] = last_hit_of(Agent::symptomaticChance(k, ved));
  }
  int32_t last[Agent::kCourseClasses];
};

// The first of n draws from the stream's output pos on that hits (output at
// most last[i]), or n. Sixteen at a time while none hits, nearly every draw of
// a pass, in vector compares: an output is at most 2^31 - 1 and a last at least
// -1, so a signed compare decides.
// The draws' bytes, read only on a hit, are fetched ahead with them: written on
// another core, each would otherwise be a miss.
[[gnu::always_inline]] inline uint32_t first_hit(const rng::AdditiveFeedbackRandom& stream,
                                                 uint32_t pos, const int32_t* last,
                                                 const uint8_t* draw, uint32_t n) {
  using Values = uint32_t __attribute__((vector_size(16)));
  using Lasts = int32_t __attribute__((vector_size(16)));
  constexpr size_t kBlock = 16, kLanes = 4;
  const uint32_t* x = stream.words(pos);
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    __builtin_prefetch(draw + i + 1024);
    Lasts miss = ~Lasts{};
    for (size_t j = 0; j < kBlock; j += kLanes) {
      Values v;
      Lasts l;
      std::memcpy(&v, x + i + j, sizeof v);
      std::memcpy(&l, last + i + j, sizeof l);
      miss &= reinterpret_cast<Lasts>(v >> 1) > l;
    }
    // One byte mask, not the halves through memory: this test ends every block.
    if (_mm_movemask_epi8(reinterpret_cast<__m128i>(miss)) != 0xFFFF) break;
  }
  for (; i < n; ++i) {
    if (static_cast<int32_t>(x[i] >> 1) <= last[i]) return static_cast<uint32_t>(i);
  }
  return n;
}

// Helper threads owned by one run, bound to its world, asleep between passes.
// A job is a number of tasks that any thread takes as it comes: a helper the
// machine has not scheduled delays nothing but the task it has taken, and the
// run's own thread takes tasks too.
class PassPool {
 public:
  // n_threads counts the run's own thread.
  PassPool(uint32_t n_threads, Groups& groups, Agent::Stores& stores);
  ~PassPool();
  PassPool(const PassPool&) = delete;
  PassPool& operator=(const PassPool&) = delete;

  uint32_t size() const { return n_; }

  // Calls task(i, t) for i = 0 .. n_tasks - 1, t the thread (0 the calling
  // one), while the calling thread runs own(); returns once every task is done.
  template <typename F, typename Own>
  void run(uint32_t n_tasks, F& task, Own own, const std::atomic<uint64_t>* gate = nullptr,
           uint32_t gate_ahead = 0) {
    gate_.store(gate, std::memory_order_relaxed);
    gate_ahead_.store(gate_ahead, std::memory_order_relaxed);
    call_.store([](void* f, uint32_t i, uint32_t t) { (*static_cast<F*>(f))(i, t); },
                std::memory_order_relaxed);
    job_.store(&task, std::memory_order_relaxed);
    // Sequentially consistent with the closing store below: a helper that reads
    // this count then sees the last job closed, so it cannot claim a task of
    // that job by this job's count.
    n_tasks_.store(n_tasks, std::memory_order_seq_cst);
    done_.store(0, std::memory_order_relaxed);
    generation_ += 1;
    // Sequentially consistent with the sleepers' count below and a helper's
    // raising of it: either it sees this job or it is counted and woken.
    claim_.store(static_cast<uint64_t>(generation_) << 32, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) != 0) wake_all();
    own();
    wait_for(done_, n_tasks);
    // Closed: a helper that saw this job late claims nothing more of it.
    claim_.store(static_cast<uint64_t>(generation_) << 32 | kClosed, std::memory_order_seq_cst);
  }
  template <typename F>
  void run(uint32_t n_tasks, F& task) {
    if (alone_) {
      for (uint32_t i = 0; i < n_tasks; ++i) task(i, 0);
      return;
    }
    run(n_tasks, task, [&] { take_tasks(0, generation_); });
  }
  // Takes task i for thread t if it is the next one untaken.
  bool take(uint32_t i, uint32_t t) {
    uint64_t c = (static_cast<uint64_t>(generation_) << 32) | i;
    if (!claim_.compare_exchange_strong(c, c + 1, std::memory_order_acq_rel)) return false;
    finish(i, t);
    return true;
  }

  // While an Awake is held, helpers between jobs wait for the next one
  // awake for up to kAwakeFor, giving the core away from time to time,
  // instead of sleeping: the run's thread holds it over the jobs of a day,
  // which it issues one after another, so that a job wakes nobody and finds
  // every helper ready. A longer gap (the day's output) or the Awake's end
  // puts them to sleep: on a loaded machine their waiting would take the
  // cores others need.
  static constexpr std::chrono::microseconds kAwakeFor{300};
  class Awake {
   public:
    explicit Awake(PassPool* pool) : pool_(pool) {
      if (pool_ != nullptr) pool_->awake_.store(true, std::memory_order_relaxed);
    }
    ~Awake() {
      if (pool_ != nullptr) pool_->awake_.store(false, std::memory_order_relaxed);
    }
    Awake(const Awake&) = delete;
    Awake& operator=(const Awake&) = delete;

   private:
    PassPool* pool_;
  };

  // While an Alone(pool, true) is held, the jobs of parts() and ranges() run
  // their tasks in order on the calling thread: waking sleeping helpers costs
  // more than a little work (on a loaded machine up to a millisecond a job, as
  // the last helper to claim a task is scheduled late). The tasks are those of
  // the pooled job, so every result is the same.
  static constexpr size_t kAloneBelow = 8192;  // items of work, a rough measure
  // Below how many items a pass keeps its work on the calling thread; tests
  // set 0 to share out every job.
  size_t alone_below() const { return alone_below_; }
  void set_alone_below(size_t n) { alone_below_ = n; }
  // The run's pool when n items of work are worth sharing out, else none: the
  // pass then runs as one thread's.
  static PassPool* worth(PassPool* pool, size_t n) {
    return pool != nullptr && n >= pool->alone_below_ ? pool : nullptr;
  }
  class Alone {
   public:
    Alone(PassPool& pool, bool alone) : pool_(pool), before_(pool.alone_) {
      pool.alone_ = before_ || alone;
    }
    ~Alone() { pool_.alone_ = before_; }
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;

   private:
    PassPool& pool_;
    bool before_;
  };

  // Calls f(part) for part = 0 .. n_parts - 1.
  template <typename F>
  void parts(uint32_t n_parts, F f) {
    auto task = [&](uint32_t i, uint32_t) { f(i); };
    run(n_parts, task);
  }
  // Calls f(lo, hi, task) over ranges of 0 .. n, a few for each thread.
  static constexpr uint32_t kRangesPerThread = 4;
  template <typename F>
  void ranges(size_t n, F f) {
    const size_t k = kRangesPerThread * static_cast<size_t>(n_);
    auto task = [&](uint32_t i, uint32_t) { f(n * i / k, n * (i + 1) / k, i); };
    run(static_cast<uint32_t>(k), task);
  }

  // What a walk of the infected found at each position of the roster.
  std::vector<uint8_t>& left() { return left_; }

  // A walk of the infected in parts, a few for each thread, so that a helper
  // the machine has not scheduled holds up only a small one, and the last
  // parts of a walk, whose sizes follow the SLAs' and the epidemic's, leave
  // little for the others to wait on; every part is walked in roster order.
  static constexpr uint32_t kPartsPerThread = 8;
  uint32_t n_parts() const { return n_parts_; }
  // Each agent's part by its SLA, and by its first working group (a school's
  // grades and classes are made from its own members, so its teachers and
  // pupils all fall in the school's part); agents without one in none
  // (kNoPart), which a walk by working group passes by.
  // Made the first time, as the population does not change.
  static constexpr uint8_t kNoPart = 255;
  const std::vector<uint8_t>& sla_parts(const agent_map_type& agents);
  const std::vector<uint8_t>& wg_parts(const agent_map_type& agents);
  // The roster's positions sorted by part, each part's in roster order: part
  // p's are order[begin[p]] .. order[begin[p + 1] - 1]; those in no part last.
  struct Split {
    std::vector<uint32_t> order, begin;
    std::vector<uint32_t> id;    // the agent at each place of order: no miss on the roster
    std::vector<uint32_t> next;  // by range task and part, while sorting
  };
  // Two splits' room, kept for the run: a walk sorts into one or both.
  Split& split_room(uint32_t k) { return splits_[k]; }
  // Sorts the positions of ids into each of the K splits by its agents'
  // parts (part_of[k][id]), calling also(i, task) once for every position i.
  template <size_t K, typename Also>
  void split(const std::vector<uint32_t>& ids, const std::array<const uint8_t*, K>& part_of,
             const std::array<Split*, K>& out, Also also) {
    const size_t n = ids.size();
    constexpr uint32_t P = 256;  // every byte's bucket: kNoPart's too
    const size_t R = kRangesPerThread * static_cast<size_t>(n_);
    for (Split* s : out) {
      s->next.assign(R * P, 0);
      s->order.resize(n);
      s->id.resize(n);
      s->begin.resize(P + 1);
    }
    ranges(n, [&](size_t lo, size_t hi, uint32_t task) {
      uint32_t* count[K];
      for (size_t k = 0; k < K; ++k) count[k] = out[k]->next.data() + task * size_t{P};
      for (size_t i = lo; i < hi; ++i) {
        const uint32_t id = ids[i];
        for (size_t k = 0; k < K; ++k) ++count[k][part_of[k][id]];
        also(i, task);
      }
    });
    for (Split* s : out) {
      uint32_t at = 0;
      for (uint32_t part = 0; part < P; ++part) {
        s->begin[part] = at;
        for (size_t task = 0; task < R; ++task) {
          uint32_t& c = s->next[task * P + part];
          const uint32_t here = c;
          c = at;
          at += here;
        }
      }
      s->begin[P] = at;
    }
    ranges(n, [&](size_t lo, size_t hi, uint32_t task) {
      uint32_t* next[K];
      uint32_t* order[K];
      uint32_t* at_id[K];
      for (size_t k = 0; k < K; ++k) {
        next[k] = out[k]->next.data() + task * size_t{P};
        order[k] = out[k]->order.data();
        at_id[k] = out[k]->id.data();
      }
      for (size_t i = lo; i < hi; ++i) {
        const uint32_t id = ids[i];
        for (size_t k = 0; k < K; ++k) {
          const uint32_t j = next[k][part_of[k][id]]++;
          order[k][j] = static_cast<uint32_t>(i);
          at_id[k][j] = id;
        }
      }
    });
  }
  // The roster's length once the newly infected are merged in, or a little more.
  size_t roster_bound() const { return stores_.infected.size() + stores_.newly.size(); }
  // The roster of the infected with the newly noted merged in, as
  // InfectedRoster::current makes it, merged on the pool into the second list.
  std::vector<uint32_t>& roster(const agent_map_type& agents);
  // The same merge for any such pair: the ids of newly merged into list,
  // without repeats or ids past the agents; newly left empty.
  std::vector<uint32_t>& merge_noted(std::vector<uint32_t>& list, std::vector<uint32_t>& newly,
                                     const agent_map_type& agents);
  // Keeps the ids at the positions that drop(i) does not drop, in order: each
  // range counts its own, then copies them into a second list, which becomes
  // ids (the two lists trade places, so neither is made again).
  template <typename Drop>
  void compact(std::vector<uint32_t>& ids, Drop drop) {
    const size_t n = ids.size();
    const size_t R = kRangesPerThread * static_cast<size_t>(n_);
    kept_at_.assign(R + 1, 0);
    ranges(n, [&](size_t lo, size_t hi, uint32_t task) {
      size_t c = 0;
      for (size_t i = lo; i < hi; ++i) c += drop(i) ? 0 : 1;
      kept_at_[task + 1] = c;
    });
    for (size_t r = 0; r < R; ++r) kept_at_[r + 1] += kept_at_[r];
    kept_.resize(kept_at_[R]);
    ranges(n, [&](size_t lo, size_t hi, uint32_t task) {
      size_t w = kept_at_[task];
      for (size_t i = lo; i < hi; ++i) {
        if (!drop(i)) kept_[w++] = ids[i];
      }
    });
    ids.swap(kept_);
  }
  // The viral-load cache makes a row the first time a load needs it: a task
  // of ranges() notes the agents whose row is missing, and make_load_rows()
  // then makes them on the calling thread, so that the threads only read it.
  // The agent's identifier is enough: its record need not be read.
  void note_load_row(uint32_t id, uint32_t task) {
    const uint32_t L = stores_.course.LATENT_PERIOD_, P = stores_.cold[id].PEAK_VIRAL_TITER_;
    if (P <= L) return;  // no rising branch
    const std::vector<std::vector<double>>& rows = stores_.rising_load_rows;
    if (P - L >= rows.size() || rows[P - L].empty()) load_rows_missing_[task].push_back(id);
  }
  void prefetch_load_row(uint32_t id) const { __builtin_prefetch(&stores_.cold[id]); }
  void make_load_rows(const agent_map_type& agents);

  // The counts of thread t during a pass, added into the run's by merge_counts.
  Statistics& partial(uint32_t t) { return partial_[t]; }
  // Adds every thread's counts into stats in thread order and zeroes them.
  void merge_counts(Statistics& stats);
  // Sizes the partial counts like stats; allocates only when the SLAs change.
  void prepare_counts(const Statistics& stats);

  // Buffers of an exposure pass, in chunks of whole agents. For each draw:
  // the largest output that hits (-1 for none: signed, so that the draws are
  // compared several at a time), what the sweep needs on a hit (Draw), and the
  // agent's place in the chunk, read only once the chunk's hits are known.
  static constexpr uint32_t kChunkAgents = 4096;
  struct Chunk {
    std::vector<int32_t> last;
    std::vector<uint8_t> draw;
    std::vector<uint16_t> place;
    uint32_t n_draws = 0;
    std::atomic<uint64_t> ready{0};  // the chunk number + 1 once planned
  };
  Chunk& slot(uint64_t chunk) { return chunks_[chunk % chunks_.size()]; }
  size_t n_slots() const { return chunks_.size(); }
  void prepare_chunks(uint32_t max_draws);
  std::atomic<uint64_t> swept{0};
  // The infections of a pass in agent order, made by the sweep and applied after it.
  std::vector<Hit>& hits() { return hits_; }

 private:
  void work(uint32_t t);
  void bind_to_world();
  // Wakes the helpers asleep between jobs; the lock orders the wake after
  // their last look at the job.
  void wake_all() {
    { const std::lock_guard<std::mutex> hold(idle_); }
    idle_cv_.notify_all();
  }
  // Takes and runs tasks of the current job while there are any.
  // With a gate, task i is taken only once the gate reaches i - gate_ahead:
  // a helper holds no task it cannot start, and one that is not scheduled then
  // holds none the run's thread could have done.
  void take_tasks(uint32_t t, uint32_t generation) {
    // Read before the claim: a count of the next job means this one is closed.
    const uint32_t n = n_tasks_.load(std::memory_order_seq_cst);
    const std::atomic<uint64_t>* gate = gate_.load(std::memory_order_relaxed);
    const uint32_t ahead = gate_ahead_.load(std::memory_order_relaxed);
    for (uint64_t c = claim_.load(std::memory_order_seq_cst);;) {
      if ((c >> 32) != generation || static_cast<uint32_t>(c) >= n) return;
      const uint32_t i = static_cast<uint32_t>(c);
      if (gate != nullptr && i >= ahead && gate->load(std::memory_order_acquire) < i - ahead + 1U) {
        std::this_thread::yield();
        c = claim_.load(std::memory_order_acquire);
        continue;
      }
      if (claim_.compare_exchange_weak(c, c + 1, std::memory_order_seq_cst)) {
        finish(static_cast<uint32_t>(c), t);
        c = claim_.load(std::memory_order_acquire);
      }
    }
  }
  void finish(uint32_t i, uint32_t t) {
    call_.load(std::memory_order_relaxed)(job_.load(std::memory_order_relaxed), i, t);
    done_.fetch_add(1, std::memory_order_acq_rel);
  }

  const uint32_t n_;
  Groups& groups_;
  Agent::Stores& stores_;
  // The job: its generation in the high half, the next task untaken in the low,
  // kClosed once the job is done.
  static constexpr uint32_t kClosed = 0xFFFFFFFFu;
  std::atomic<uint64_t> claim_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<uint32_t> n_tasks_{0};
  std::atomic<void (*)(void*, uint32_t, uint32_t)> call_{nullptr};
  std::atomic<void*> job_{nullptr};
  std::atomic<const std::atomic<uint64_t>*> gate_{nullptr};
  std::atomic<uint32_t> gate_ahead_{0};
  uint32_t generation_ = 0;  // the run's thread's own count
  bool alone_ = false;
  size_t alone_below_ = kAloneBelow;
  std::atomic<bool> stop_{false};
  std::atomic<bool> awake_{false};
  std::atomic<uint32_t> sleeping_{0};  // helpers asleep or about to be
  std::mutex idle_;
  std::condition_variable idle_cv_;
  std::vector<Statistics> partial_;
  std::vector<uint8_t> left_;
  std::vector<uint32_t> kept_;  // the roster's other list, for compact()
  std::vector<size_t> kept_at_;
  const uint32_t n_parts_;
  std::vector<uint8_t> sla_parts_, wg_parts_;
  Split splits_[2];
  std::vector<std::vector<uint32_t>> load_rows_missing_;  // by task of ranges() or part
  std::vector<Chunk> chunks_;
  std::vector<Hit> hits_;
  uint32_t max_draws_ = 0;
  std::vector<std::thread> threads_;
};

// One exposure pass on the pool, with the draws of one thread:
//   plan(agent, last) for a susceptible agent: the largest output that hits
//     (last_hit_of) of each of its draws in order, returns their number (at
//     most kMaxDraws);
//   count(agent, partial) for any other agent: its counts, into a thread's own;
//   infect(agent, j, symptomatic, partial) for an agent whose draw j hit: its
//     infection with the course drawn (Agent::infectDrawn) and its counts.
// The thread of the run consumes the stream, the course draws of an infection
// too, and only notes the hits; the others plan the chunks, which it takes too
// when it would otherwise wait, and then apply the hits.
template <uint32_t kMaxDraws, typename Plan, typename Count, typename Infect>
void expose(PassPool& pool, agent_map_type& agents, Statistics& stats, const CourseLimits& course,
            Plan plan, Count count, Infect infect) {
  static_assert(kMaxDraws <= 1u << Draw::kIndexBits);
  static_assert(PassPool::kChunkAgents <= 1u << 16);
  const size_t n_agents = agents.size();
  const uint32_t n_chunks =
      static_cast<uint32_t>((n_agents + PassPool::kChunkAgents - 1) / PassPool::kChunkAgents);
  pool.prepare_counts(stats);
  pool.prepare_chunks(kMaxDraws);
  pool.swept.store(0, std::memory_order_relaxed);
  const uint64_t n_slots = pool.n_slots();
  auto plan_chunk = [&](uint32_t c, uint32_t t) {
    if (c >= n_slots) wait_for(pool.swept, c - n_slots + 1);  // its slot is free
    Statistics& partial = pool.partial(t);
    int32_t L[kMaxDraws];
    PassPool::Chunk& ch = pool.slot(c);
    int32_t* last = ch.last.data();
    uint8_t* draw = ch.draw.data();
    uint16_t* place = ch.place.data();
    uint32_t w = 0;
    const size_t lo = static_cast<size_t>(c) * PassPool::kChunkAgents;
    const size_t hi = std::min(n_agents, lo + PassPool::kChunkAgents);
    for (size_t id = lo; id < hi; ++id) {
      Agent& agent = agents[id];
      if (agent.isSusceptible()) {
        // The slot's lines were last read on the run's thread: claimed ahead
        // for writing, not one miss at a time.
        prefetch_for_write(last + w + 64);
        prefetch_for_write(draw + w + 256);
        prefetch_for_write(place + w + 128);
        const uint32_t m = plan(agent, L);
        const uint32_t cc = agent.courseClass();
        for (uint32_t j = 0; j < m; ++j) {
          last[w] = L[j];
          draw[w] = Draw::pack(j, m - 1 - j, cc);
          place[w] = static_cast<uint16_t>(id - lo);
          ++w;
        }
      } else {
        count(agent, partial);
      }
    }
    ch.n_draws = w;
    ch.ready.store(c + 1, std::memory_order_release);
  };
  // The run's thread: the stream's position is held here, in a register; a
  // chunk nobody has taken yet it plans itself.
  std::vector<Hit>& hits = pool.hits();
  hits.clear();
  auto sweep = [&] {
    rng::AdditiveFeedbackRandom& stream = rng::rand_stream();
    constexpr uint32_t kBatch = rng::AdditiveFeedbackRandom::kBatch;
    uint32_t pos = stream.position();
    const auto next = [&] {
      if (pos == kBatch) {
        stream.refill_wide();
        pos = 0;
      }
      return stream.output(pos++);
    };
    for (uint32_t c = 0; c < n_chunks; ++c) {
      PassPool::Chunk& ch = pool.slot(c);
      if (ch.ready.load(std::memory_order_acquire) < c + 1U) pool.take(c, 0);
      wait_for(ch.ready, c + 1);
      const int32_t* last = ch.last.data();
      const uint8_t* draw = ch.draw.data();
      const uint32_t n = ch.n_draws;
      const size_t first = hits.size();
      for (uint32_t k = 0; k < n;) {
        if (pos == kBatch) {
          stream.refill_wide();
          pos = 0;
        }
        const uint32_t span = std::min(n - k, kBatch - pos);
        const uint32_t miss = first_hit(stream, pos, last + k, draw + k, span);
        k += miss;
        pos += miss;
        if (miss == span) continue;
        // Draw k hits: Agent::infect's course draws follow at once.
        ++pos;
        const uint32_t d = draw[k];
        const bool symptomatic = next() <= course.last[Draw::course_class(d)];
        if (symptomatic) (void)next();  // drawn and unused, as there
        __builtin_prefetch(&ch.place[k]);
        hits.push_back({k, static_cast<uint8_t>(Draw::index(d)), symptomatic});
        k += 1 + Draw::after(d);  // its later draws are not made
      }
      // The agents that were hit, their places fetched meanwhile.
      for (size_t h = first; h < hits.size(); ++h)
        hits[h].id = c * PassPool::kChunkAgents + ch.place[hits[h].id];
      pool.swept.store(c + 1, std::memory_order_release);
    }
    stream.set_position(pos);
  };
  pool.run(n_chunks, plan_chunk, sweep, &pool.swept, static_cast<uint32_t>(n_slots));
  if (!hits.empty()) {
    // The infections touch nothing another infection of the pass reads: each
    // thread applies a range of them, the districts' counts atomically.
    uint32_t* notes = InfectedRoster::note_many(hits.size());
    const size_t n_hits = hits.size();
    const uint32_t n_tasks = static_cast<uint32_t>(
        std::min<size_t>((n_hits + 255) / 256, PassPool::kRangesPerThread * size_t{pool.size()}));
    auto apply = [&](uint32_t i, uint32_t t) {
      Statistics& partial = pool.partial(t);
      const size_t lo = n_hits * i / n_tasks, hi = n_hits * (i + 1) / n_tasks;
      constexpr size_t kAhead = 16, kGroupsAhead = 8, kClusterAhead = 4;
      for (size_t h = lo; h < hi; ++h) {
        if (h + kAhead < hi) Agent::prefetch(agents[hits[h + kAhead].id], hits[h + kAhead].id);
        if (h + kGroupsAhead < hi) agents[hits[h + kGroupsAhead].id].prefetchGroups();
        if (h + kClusterAhead < hi) agents[hits[h + kClusterAhead].id].prefetchCluster();
        const Hit& x = hits[h];
        infect(agents[x.id], x.draw, x.symptomatic, partial);
        notes[h] = x.id;
      }
    };
    pool.run(n_tasks, apply);
  }
  pool.merge_counts(stats);
}

// The daily reset of every group's accumulators and of the daily statistics,
// as reZero, with the groups split between the threads.
void reZero(PassPool& pool, Groups& groups, Statistics& stats);

}  // namespace parallel
