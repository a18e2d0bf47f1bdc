#include "steps/parallel_passes.h"

#include <algorithm>

namespace parallel {

// Parts are capped at 255 so that a part number fits a byte and never equals kNoPart: 40 threads
// would give 320 parts, but get 255, numbered 0 to 254. The missing-row lists cover whichever is
// larger, the tasks of ranges() (160 here) or the parts, so either kind of task can index them.
PassPool::PassPool(uint32_t n_threads, Groups& groups, Agent::Stores& stores)
    : n_(n_threads),
      groups_(groups),
      stores_(stores),
      partial_(n_threads),
      n_parts_(std::min<uint32_t>(kPartsPerThread * n_threads, kNoPart)),
      load_rows_missing_(std::max<size_t>(kRangesPerThread * size_t{n_threads}, n_parts_)),
      chunks_(2 * static_cast<size_t>(n_threads)) {
  threads_.reserve(n_threads);
  // Starts at 1 because the calling thread is thread 0; a pool of one has no helpers.
  for (uint32_t t = 1; t < n_threads; ++t) threads_.emplace_back([this, t] { work(t); });
}

PassPool::~PassPool() {
  // Relaxed is enough, as the release store of claim_ below publishes it: a helper that acquires
  // the new generation also sees the stop.
  stop_.store(true, std::memory_order_relaxed);
  // Helpers leave their wait only on a changed generation, so stopping has to look like a new job.
  claim_.store(static_cast<uint64_t>(generation_ + 1) << 32, std::memory_order_release);
  wake_all();
  for (std::thread& t : threads_) t.join();
}

// The thread-local bindings a pass reads: the world's groups and stores.
void PassPool::bind_to_world() { Agent::use(groups_, stores_); }

void PassPool::work(uint32_t t) {
  // Matches the initial generation in claim_, so a new helper waits for the first job, which is
  // generation 1.
  uint32_t seen = 0;
  for (;;) {
    uint64_t c = claim_.load(std::memory_order_acquire);
    std::chrono::steady_clock::time_point since;
    // Waits in three stages: 256 pauses, then pauses mixed with yields while an Awake is held,
    // then sleep. The clock is read only on every 32nd spin, and spin 256 sets since before any
    // comparison uses it.
    for (uint32_t spins = 0; (c >> 32) == seen; ++spins) {
      if (spins < 256) {
        __builtin_ia32_pause();
      } else if (awake_.load(std::memory_order_relaxed) &&
                 (spins % 32 != 0 || spins == 256 ||
                  std::chrono::steady_clock::now() - since < kAwakeFor)) {
        // Awake between jobs: the core given away now and then, so that on a
        // loaded machine a waiting helper takes no one's turn for long.
        if (spins == 256) since = std::chrono::steady_clock::now();
        if (spins % 32 == 0) {
          std::this_thread::yield();
        } else {
          __builtin_ia32_pause();
        }
      } else {
        // Counted before the predicate first looks at claim_. In the other order run() could read
        // zero sleepers and skip the wake just after this helper had seen the old job.
        sleeping_.fetch_add(1, std::memory_order_seq_cst);
        {
          std::unique_lock<std::mutex> hold(idle_);
          idle_cv_.wait(hold, [&] {
            c = claim_.load(std::memory_order_seq_cst);
            return (c >> 32) != seen;
          });
        }
        // Lowering the count late costs at most a needless notify.
        sleeping_.fetch_sub(1, std::memory_order_relaxed);
        break;
      }
      c = claim_.load(std::memory_order_acquire);
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    seen = static_cast<uint32_t>(c >> 32);
    bind_to_world();  // again each job: the stores' arrays may have moved
    // The generation goes along so that a helper arriving after this job was replaced takes
    // nothing under the wrong number.
    take_tasks(t, seen);
  }
}

// Buffers only grow, to the largest number of draws asked for so far, so alternating passes do not
// reallocate.
void PassPool::prepare_chunks(uint32_t max_draws) {
  if (max_draws > max_draws_) {
    max_draws_ = max_draws;
    for (Chunk& c : chunks_) {
      c.last.resize(static_cast<size_t>(kChunkAgents) * max_draws);
      c.draw.resize(static_cast<size_t>(kChunkAgents) * max_draws);
      c.place.resize(static_cast<size_t>(kChunkAgents) * max_draws);
    }
  }
  // A slot keeps the chunk number + 1 of its last use. With 8 slots, chunk 16 leaves 17 in slot 0;
  // uncleared, the next pass's sweep would take chunk 0 as planned and read old draws.
  for (Chunk& c : chunks_) c.ready.store(0, std::memory_order_relaxed);
}

// Every counter of the registry (model/statistics.h), whichever a pass raises.
void PassPool::prepare_counts(const Statistics& stats) {
  for (Statistics& p : partial_) size_counters_like(p, stats);
}

// Integer sums, so the order of the threads does not matter, but it is fixed anyway.
void PassPool::merge_counts(Statistics& stats) {
  for (Statistics& p : partial_) add_counters(stats, p);
}

void PassPool::make_load_rows(const agent_map_type& agents) {
  for (std::vector<uint32_t>& missing : load_rows_missing_) {
    for (uint32_t id : missing) {
      // The value is discarded; the call is made for the row it leaves in the cache. Rows go by
      // peak less latent period, so several noted agents may share one.
      const Agent& a = agents[id];
      (void)a.computeViralLoad(static_cast<int32_t>(a.getLATENT_PERIOD_()));  // the row's first
    }
    missing.clear();
  }
}

// The two lists are cut at the same values, the roster's own at equal steps,
// so that equal values of both fall in one range: each range merges its
// pieces without repeats, counting them first, then writing them into the
// second list, which becomes the roster.
std::vector<uint32_t>& PassPool::roster(const agent_map_type& agents) {
  return merge_noted(stores_.infected, stores_.newly, agents);
}

// Needs infected in ascending order. The result stays in the same vector object but in other
// storage, so pointers into the old list must not be kept. With nothing new, the list is returned
// as it is, without the check against the end.
std::vector<uint32_t>& PassPool::merge_noted(std::vector<uint32_t>& infected,
                                             std::vector<uint32_t>& newly,
                                             const agent_map_type& agents) {
  if (newly.empty()) return infected;
  if (!std::is_sorted(newly.begin(), newly.end())) std::sort(newly.begin(), newly.end());
  const uint64_t end = agents.size();  // identifiers at or past the end are dropped
  const size_t R = kRangesPerThread * static_cast<size_t>(n_);
  std::vector<size_t>& at = kept_at_;
  at.assign(R + 1, 0);
  // With R = 4, infected {2, 5, 9, 12} and newly {5, 7, 20}, the cuts fall at 5, 9 and 12, giving
  // {2}, {5, 7}, {9} and {12, 20}. Both 5s land in one range, so no range has to look at its
  // neighbour for repeats.
  const auto cut = [&](size_t r, size_t& i, size_t& j) {  // the start of range r in each list
    if (r == 0) {
      i = j = 0;
      return;
    }
    if (r == R) {
      i = infected.size();
      j = newly.size();
      return;
    }
    i = infected.size() * r / R;
    // The fallback applies only when infected is empty: the inner cuts then fall past the new ids,
    // and range 0 takes them.
    const uint32_t v = i < infected.size() ? infected[i] : UINT32_MAX;
    i = static_cast<size_t>(std::lower_bound(infected.begin(), infected.end(), v) -
                            infected.begin());
    j = static_cast<size_t>(std::lower_bound(newly.begin(), newly.end(), v) - newly.begin());
  };
  const auto merge = [&](uint32_t r, auto put) {
    size_t i = 0, j = 0, i_end = 0, j_end = 0;
    cut(r, i, j);
    cut(r + 1, i_end, j_end);
    // Without this flag an identifier of 0 would match the initial last and be dropped as a
    // repeat.
    bool any = false;
    uint32_t last = 0;
    const auto take = [&](uint32_t v) {
      if ((any && v == last) || v >= end) return;
      any = true;
      last = v;
      put(v);
    };
    while (i < i_end && j < j_end) take(infected[i] <= newly[j] ? infected[i++] : newly[j++]);
    while (i < i_end) take(infected[i++]);
    while (j < j_end) take(newly[j++]);
  };
  ranges(R, [&](size_t lo, size_t hi, uint32_t) {
    for (size_t r = lo; r < hi; ++r) {
      size_t c = 0;
      merge(static_cast<uint32_t>(r), [&](uint32_t) { ++c; });
      at[r + 1] = c;
    }
  });
  // Turns counts into starting places: 1, 2, 1, 2 become 0, 1, 3, 4, 6, the last being the new
  // length. Each range then writes to its own stretch of kept_.
  for (size_t r = 0; r < R; ++r) at[r + 1] += at[r];
  kept_.resize(at[R]);
  ranges(R, [&](size_t lo, size_t hi, uint32_t) {
    for (size_t r = lo; r < hi; ++r) {
      uint32_t* out = kept_.data() + at[r];
      merge(static_cast<uint32_t>(r), [&](uint32_t v) { *out++ = v; });
    }
  });
  // The old roster's storage becomes the scratch list for the next merge or compact().
  infected.swap(kept_);
  newly.clear();
  return infected;
}

const std::vector<uint8_t>& PassPool::sla_parts(const agent_map_type& agents) {
  // Only the size is compared, so agents replaced by equally many others would keep the old parts.
  if (sla_parts_.size() != agents.size()) {
    sla_parts_.resize(agents.size());
    ranges(agents.size(), [&](size_t lo, size_t hi, uint32_t) {
      for (size_t id = lo; id < hi; ++id)
        sla_parts_[id] = static_cast<uint8_t>(agents[id].getSLAIndex() % n_parts_);
    });
  }
  return sla_parts_;
}

const std::vector<uint8_t>& PassPool::wg_parts(const agent_map_type& agents) {
  if (wg_parts_.size() != agents.size()) {
    wg_parts_.resize(agents.size());
    ranges(agents.size(), [&](size_t lo, size_t hi, uint32_t) {
      for (size_t id = lo; id < hi; ++id) {
        const Agent& a = agents[id];
        // The low bit keeps a school and another group of the same index apart: index 3 gives 7
        // for a school and 6 otherwise. Different groups may share a part, but agents with the
        // same first group always get the same one.
        const uint64_t key = 2 * uint64_t{a.getWGIndex(0)} + (a.firstWGIsSchool() ? 1 : 0);
        wg_parts_[id] = a.getNumWGs() > 0 ? static_cast<uint8_t>(key % n_parts_) : kNoPart;
      }
    });
  }
  return wg_parts_;
}

void reZero(PassPool& pool, Groups& g, Statistics& stats) {
  // A few parts a thread, so that a helper scheduled late holds up only a small one.
  const uint32_t n = PassPool::kRangesPerThread * pool.size();
  pool.parts(n, [&](uint32_t t) { reZeroGroups(g, t, n); });
  reset_counters(stats.day, g.statistical_local_areas.size());
}

}  // namespace parallel
