#include "interventions/antivirals.h"

#include <algorithm>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/parameters.h"
#include "base/random.h"
#include "model/statistics.h"

namespace {

// Which SLAs are listed, by position: the same answer as searching the list for
// every agent, without the per-agent search.
std::vector<bool> listed_slas(const Parameters& p) {
  const auto& slas = Agent::groups_->statistical_local_areas;
  const std::unordered_set<uint64_t> av_slas(p.AV_SLAs.begin(), p.AV_SLAs.end());
  std::vector<bool> listed(slas.size(), false);
  for (size_t s = 0; s < slas.size(); ++s) listed[s] = av_slas.count(slas[s].getID()) != 0;
  return listed;
}

void offer(Agent& a, const Parameters& p, const std::vector<bool>& listed) {
  if (a.getAVState() != AVStates::Notexposed) return;
  if (!listed[a.getSLAIndex()]) return;
  if (p.GTAP > 0 && a.CD_Sympotmatic_present()) a.GTAP_administer(p.GTAP);
  if (p.TAP > 0 && a.TAP_Sympotmatic_present()) a.TAP_administer(p.TAP);
}

// An offer as the threads note it: the agent above four bits, which say
// whether it draws for GTAP and for TAP and, once drawn, whether each is given.
// Whether an agent draws reads its own state and its groups' symptomatic marks,
// which no offer changes: so it is fixed before the first draw.
struct Offer {
  static constexpr uint64_t kGTAP = 1, kTAP = 2, kGTAPGiven = 4, kTAPGiven = 8;
  static uint64_t of(const Agent& a, const Parameters& p, const std::vector<bool>& listed) {
    if (a.getAVState() != AVStates::Notexposed) return 0;
    if (!listed[a.getSLAIndex()]) return 0;
    const uint64_t draws = (p.GTAP > 0 && a.CD_Sympotmatic_present() ? kGTAP : 0) |
                           (p.TAP > 0 && a.TAP_Sympotmatic_present() ? kTAP : 0);
    return draws == 0 ? 0 : a.getID() << 4 | draws;
  }
  static uint32_t id(uint64_t o) { return static_cast<uint32_t>(o >> 4); }
};

// Counts the members of each group, then lists them in order.
template <typename Items, typename GroupOf, typename IdOf>
void fill(size_t n_groups, const Items& items, GroupOf group_of, IdOf id_of,
          std::vector<uint32_t>& begin, std::vector<uint32_t>& ids) {
  begin.assign(n_groups + 1, 0);
  for (const auto& item : items) {
    const int64_t g = group_of(item);
    if (g >= 0) ++begin[static_cast<size_t>(g) + 1];
  }
  for (size_t g = 0; g < n_groups; ++g) begin[g + 1] += begin[g];
  ids.resize(begin[n_groups]);
  std::vector<uint32_t> next(begin.begin(), begin.end() - 1);
  uint32_t i = 0;
  for (const auto& item : items) {
    const int64_t g = group_of(item);
    if (g >= 0) ids[next[static_cast<size_t>(g)]++] = id_of(item, i);
    ++i;
  }
}

// The offers to the marked agents of words first .. end - 1 in ascending
// order, as offer() makes them one by one: which of them draw, by ranges of
// the words on the threads; the draws here, in that order; their outcomes on
// the threads again (each agent's own records). Clears the words.
void offer_on(const RangeThreads* threads, agent_map_type& agents, const Parameters& p,
              const std::vector<bool>& listed, std::vector<uint64_t>& marks, size_t first,
              size_t end, std::vector<std::vector<uint64_t>>& offers) {
  offers.resize(threads->tasks);
  threads->run(end - first, [&](size_t lo, size_t hi, uint32_t task) {
    std::vector<uint64_t>& out = offers[task];
    out.clear();
    for (size_t w = first + lo; w < first + hi; ++w) {
      for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
        const uint64_t o =
            Offer::of(agents[(w << 6) + static_cast<size_t>(__builtin_ctzll(bits))], p, listed);
        if (o != 0) out.push_back(o);
      }
      marks[w] = 0;
    }
  });
  bool any = false;
  for (std::vector<uint64_t>& out : offers) {
    for (uint64_t& o : out) {
      // A course given is noted at once, as the administer calls note it.
      if ((o & Offer::kGTAP) != 0 && rng::chance(p.GTAP)) {
        o |= Offer::kGTAPGiven;
        AntiviralCourses::note(Offer::id(o));
      }
      if ((o & Offer::kTAP) != 0 && rng::chance(p.TAP)) {
        o |= Offer::kTAPGiven;
        AntiviralCourses::note(Offer::id(o));
      }
    }
    any = any || !out.empty();
  }
  if (!any) return;
  threads->run(threads->tasks, [&](size_t lo, size_t hi, uint32_t) {
    for (size_t task = lo; task < hi; ++task) {
      for (const uint64_t o : offers[task]) {
        Agent& a = agents[Offer::id(o)];
        if ((o & Offer::kGTAP) != 0) a.takeOffer((o & Offer::kGTAPGiven) != 0);
        if ((o & Offer::kTAP) != 0) a.takeOffer((o & Offer::kTAPGiven) != 0);
      }
    }
  });
}

}  // namespace

RangeThreads RangeThreads::of(parallel::PassPool& pool) {
  return {parallel::PassPool::kRangesPerThread * pool.size(), [&pool](size_t n, const auto& f) {
            pool.ranges(n, [&f](size_t lo, size_t hi, uint32_t task) { f(lo, hi, task); });
          }};
}

void dynamic_intervention(agent_map_type& agents, const Parameters& p, const DailyStatistics& day) {
  runlog::out() << "... Administering anti-virals ..." << std::endl;
  const std::vector<bool> listed = listed_slas(p);
  for (Agent& a : agents) offer(a, p, listed);
  runlog::out() << "\tNumber of AV doses used: " << day.AV_doses << std::endl;
}

GroupMembers::GroupMembers(const agent_map_type& agents, const Groups& groups) {
  fill(
      groups.census_districts.size(), groups.households,
      [&](const Household& h) -> int64_t { return groups.household_clusters[h.getHC()].getCD(); },
      [](const Household&, uint32_t index) { return index; }, districts_.begin, districts_.ids);
  const auto at = [](uint32_t position, bool school) {
    return [position, school](const Agent& a) -> int64_t {
      if (a.getNumWGs() <= position || (position == 0 && a.firstWGIsSchool() != school)) return -1;
      return a.getWGIndex(position);
    };
  };
  const auto id = [](const Agent& a, uint32_t) { return static_cast<uint32_t>(a.getID()); };
  const auto list = [&](size_t n, uint32_t position, bool school, Lists& l) {
    fill(n, agents, at(position, school), id, l.begin, l.ids);
  };
  list(groups.working_groups.size(), 0, false, workplaces_);
  list(groups.schools.size(), 0, true, schools_);
  list(groups.grades.size(), 1, false, grades_);
  list(groups.classes.size(), 2, false, classes_);
}

void dynamic_intervention(agent_map_type& agents, const Parameters& p, const DailyStatistics& day,
                          const GroupMembers& members, AntiviralRound& round,
                          const RangeThreads* threads) {
  runlog::out() << "... Administering anti-virals ..." << std::endl;
  const std::vector<bool> listed = listed_slas(p);
  const Groups& groups = *Agent::groups_;
  std::vector<uint64_t>& marks = round.marks;
  marks.resize((agents.size() + 63) / 64, 0);
  size_t first = marks.size(), last = 0;  // the words marked
  const auto mark = [&](std::span<const uint32_t> ids) {
    for (const uint32_t id : ids) {
      const size_t w = id >> 6;
      marks[w] |= uint64_t{1} << (id & 63);
      first = std::min(first, w);
      last = std::max(last, w);
    }
  };
  std::vector<uint32_t>& fresh = Agent::stores().detected;
  std::erase_if(fresh, [n = agents.size()](uint32_t id) { return id >= n; });
  // A household is flagged by a case detected today, or by the step of a case
  // detected before and infected this morning; districts and working groups
  // only on the day of a detection. Each group is marked once, however many
  // cases it holds.
  // A group's key: its kind (the four working-group kinds, then households and
  // districts) above its dense index.
  constexpr uint64_t kHousehold = 4, kDistrict = 5;
  std::vector<uint64_t>& flagged = round.groups;
  flagged.clear();
  const auto key = [](uint64_t kind, uint32_t index) { return kind << 32 | index; };
  if (p.TAP > 0) {
    for (const uint32_t id : round.cases)
      flagged.push_back(key(kHousehold, agents[id].getHHIndex()));
  }
  for (const uint32_t id : fresh) {
    const Agent& a = agents[id];
    if (p.GTAP > 0) flagged.push_back(key(kDistrict, a.getCDIndex()));
    if (p.TAP > 0) {
      flagged.push_back(key(kHousehold, a.getHHIndex()));
      for (uint32_t w = 0; w < a.getNumWGs(); ++w)
        flagged.push_back(key(GroupMembers::kind_of(a, w), a.getWGIndex(w)));
    }
  }
  std::sort(flagged.begin(), flagged.end());
  flagged.erase(std::unique(flagged.begin(), flagged.end()), flagged.end());
  for (const uint64_t k : flagged) {
    const uint64_t kind = k >> 32;
    const uint32_t index = static_cast<uint32_t>(k);
    if (kind == kHousehold) {
      mark(groups.households[index].getAgentIdxs(groups));
    } else if (kind == kDistrict) {
      for (const uint32_t hh : members.district_households(index))
        mark(groups.households[hh].getAgentIdxs(groups));
    } else {
      mark(members.working_group(static_cast<GroupMembers::Kind>(kind), index));
    }
  }
  if (threads != nullptr && first <= last) {
    offer_on(threads, agents, p, listed, marks, first, last + 1, round.offers);
  } else {
    for (size_t w = first; w <= last && w < marks.size(); ++w) {
      for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
        offer(agents[(w << 6) + static_cast<size_t>(__builtin_ctzll(bits))], p, listed);
      }
      marks[w] = 0;
    }
  }
  round.cases.insert(round.cases.end(), fresh.begin(), fresh.end());
  fresh.clear();
  std::erase_if(round.cases, [&](uint32_t id) { return !agents[id].isInfected(); });
  runlog::out() << "\tNumber of AV doses used: " << day.AV_doses << std::endl;
}
