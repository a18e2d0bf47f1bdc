#pragma once
// Daily antiviral distribution around the day's detected cases (GTAP by census
// district, TAP by household and working group).

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/parameters.h"
#include "model/agent.h"
#include "model/statistics.h"
#include "steps/parallel_passes.h"

// Prints the day's doses from `day`. Walks every agent: the reference the
// targeted distribution below is checked against.
void dynamic_intervention(agent_map_type& agents, const Parameters& p, const DailyStatistics& day);

// The households of every census district and the members of every working
// group in ascending order, so that the distribution reaches the groups of the day's
// cases without walking the population. Read-only once built: the runs of
// every thread share one.
class GroupMembers {
 public:
  GroupMembers(const agent_map_type& agents, const Groups& groups);
  // A district's households: their members are its residents.
  std::span<const uint32_t> district_households(uint32_t cd) const { return districts_.of(cd); }
  // Working groups by kind and dense index; kind_of tells the kind of the one at
  // `position` of `agent`, as Agent::getWG finds it.
  enum Kind : uint32_t { kWorkplace, kSchool, kGrade, kClass };
  static Kind kind_of(const Agent& agent, uint32_t position) {
    if (position == 0) return agent.firstWGIsSchool() ? kSchool : kWorkplace;
    return position == 1 ? kGrade : kClass;
  }
  std::span<const uint32_t> working_group(Kind kind, uint32_t g) const {
    const Lists* lists[] = {&workplaces_, &schools_, &grades_, &classes_};
    return lists[kind]->of(g);
  }

 private:
  struct Lists {
    std::vector<uint32_t> begin;  // one more than there are groups
    std::vector<uint32_t> ids;
    std::span<const uint32_t> of(uint32_t g) const {
      return {ids.data() + begin[g], ids.data() + begin[g + 1]};
    }
  };
  Lists districts_;
  Lists workplaces_, schools_, grades_, classes_;
};

// What the distribution of one run keeps from day to day.
struct AntiviralRound {
  // Cases detected while antivirals are offered and infected at the end of the
  // last distribution: each step flags its household while its illness stays detected.
  std::vector<uint32_t> cases;
  std::vector<uint64_t> marks;   // one bit an agent, clear between distributions
  std::vector<uint64_t> groups;  // the day's flagged groups, each once
  // On several threads: by range of the marks, the offers that draw (Offer).
  std::vector<std::vector<uint64_t>> offers;
};

// The threads of a run, for a pass that splits its work into ranges:
// run(n, f) calls f(lo, hi, task) for `tasks` ranges of 0 .. n in all, in
// ascending order of task, on any threads, and returns once every one is done.
struct RangeThreads {
  uint32_t tasks;
  std::function<void(size_t n, const std::function<void(size_t, size_t, uint32_t)>& f)> run;
  // The ranges of a run's pass pool, which must outlive them.
  static RangeThreads of(parallel::PassPool& pool);
};

// The same offers, draws and line as dynamic_intervention(agents, p, day), made
// only to the members of the groups the cases flag: nobody else has a
// symptomatic case in a group, so nobody else draws. The cases come from the
// detections noted since the last call (Agent::Stores::detected).
// With threads, the members' offers are worked out by ranges on them, the
// draws made here in ascending order, and their outcomes applied on them.
void dynamic_intervention(agent_map_type& agents, const Parameters& p, const DailyStatistics& day,
                          const GroupMembers& members, AntiviralRound& round,
                          const RangeThreads* threads = nullptr);
