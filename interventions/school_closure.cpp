#include "interventions/school_closure.h"

#include <array>
#include <bit>
#include <iostream>
#include <span>

#include "base/log.h"
#include "base/random.h"

void assign_SC_compliance_students_teachers(agent_map_type& agents) {
  uint64_t students = 0, teachers = 0;
  for (Agent& a : agents) {
    if (a.isStudent()) {
      a.setSCState(SC_States::SC_child);
      ++students;
    } else if (a.isTeacher()) {
      a.setSCState(SC_States::SC_teacher);
      ++teachers;
    }
  }
  runlog::out() << "...SC applied to " << students << " students" << std::endl;
  runlog::out() << "...SC applied to " << teachers << " teachers" << std::endl;
}

namespace {

// The draw of whether a child's parent (Agent::findParent_ID) stays home: the
// parent's index when it does, else -1 (no parent, or one already home or not
// drawn).
int stays_home(agent_map_type& agents, int parent, double p_parent_stays_home) {
  if (parent < 0) {
    runlog::out() << "WARNING: Something went wrong in findParent_ID(), no parent found\n";
    return -1;
  }
  Agent& p = agents[static_cast<size_t>(parent)];
  if (p.getSCState() != SC_States::SC_nil || !rng::chance(p_parent_stays_home)) return -1;
  p.setSCState(SC_States::SC_parent);
  return parent;
}

int parent_stays_home(agent_map_type& agents, Agent& child, double p_parent_stays_home) {
  return stays_home(agents, child.findParent_ID(agents), p_parent_stays_home);
}

// x % d for every 32-bit x and d from 1 to StudentHome::kMost by two
// multiplications with d's scaled inverse, ceil(2^64 / d): the low 64 bits of
// x times it are x / d's fraction scaled by 2^64, exact for 32-bit operands.
constexpr std::array<uint64_t, StudentHome::kMost + 1> kInverses = [] {
  std::array<uint64_t, StudentHome::kMost + 1> m{};
  for (uint64_t d = 1; d < m.size(); ++d) m[d] = UINT64_MAX / d + 1;
  return m;
}();

uint32_t remainder_of(uint32_t x, uint32_t d) {
  const uint64_t fraction = kInverses[d] * x;
  return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * d) >> 64);
}

// Agent::findParent_ID from a listed home: the same shuffle of the members with
// the same draws, its positions in place of the identifiers, the adults known
// without reading their records.
int parent_at_home(const agent_map_type& agents, const StudentHome& home) {
  uint8_t order[StudentHome::kMost];
  const uint32_t n = home.n;
  for (uint32_t i = 0; i < n; ++i) order[i] = static_cast<uint8_t>(i);
  for (uint32_t k = 1; k < n; ++k) {
    // A draw is below 2^31: its remainder as findParent_ID takes it.
    const uint32_t j = remainder_of(static_cast<uint32_t>(rng::rand()), k + 1);
    std::swap(order[k], order[j]);
  }
  int candidate = -2;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t m = order[i];
    if ((home.adults >> m & 1) == 0) continue;
    candidate = static_cast<int32_t>(home.members[m]);
    const SC_State sc = agents[static_cast<size_t>(candidate)].getSCState();
    if (sc == SC_States::SC_parent || sc == SC_States::SC_teacher) return candidate;
  }
  if (candidate == -2) runlog::out() << "WARNING: unable to find parent in student's household\n";
  return candidate;
}

// The households of at most this many members shuffle by table: the n - 1
// draws' remainders j_1 .. j_(n-1) (j_k in 0 .. k) name one of n! orders, by
// the code sum of j_k * k!; the table holds each order's rank of every member,
// four bits a member. 5,914 entries.
constexpr uint32_t kTabled = 7;
constexpr uint32_t kFactorials[kTabled + 1] = {1, 1, 2, 6, 24, 120, 720, 5040};

constexpr std::array<uint32_t, kTabled + 2> kRankTableAt = [] {
  std::array<uint32_t, kTabled + 2> at{};
  for (uint32_t n = 1; n <= kTabled; ++n) at[n + 1] = at[n] + kFactorials[n];
  return at;
}();

constexpr auto kRanks = [] {
  std::array<uint32_t, kRankTableAt[kTabled + 1]> ranks{};
  for (uint32_t n = 1; n <= kTabled; ++n) {
    for (uint32_t code = 0; code < kFactorials[n]; ++code) {
      // parent_at_home's shuffle, with the remainders the code names.
      uint32_t order[kTabled] = {};
      for (uint32_t i = 0; i < n; ++i) order[i] = i;
      for (uint32_t k = 1; k < n; ++k) {
        const uint32_t j = code / kFactorials[k] % (k + 1);
        const uint32_t t = order[k];
        order[k] = order[j];
        order[j] = t;
      }
      uint32_t packed = 0;
      for (uint32_t i = 0; i < n; ++i) packed |= i << (4 * order[i]);
      ranks[kRankTableAt[n] + code] = packed;
    }
  }
  return ranks;
}();

// parent_at_home for a home of at most kTabled members, its draws from the
// cursor: the order's ranks from the table in place of the swaps, and of the
// adults the first in that order who is a parent or a teacher, else the last.
uint32_t parent_by_table(const StudentHome& home, rng::StreamCursor& draws) {
  uint32_t code = 0;
  for (uint32_t k = 1; k < home.n; ++k)
    code += remainder_of(static_cast<uint32_t>(draws.next()), k + 1) * kFactorials[k];
  const uint32_t ranks = kRanks[kRankTableAt[home.n] + code];
  uint32_t first = 16, last = 0;
  uint32_t chosen = ~0u, latest = 0;
  for (uint32_t adults = home.adults; adults != 0; adults &= adults - 1) {
    const uint32_t m = static_cast<uint32_t>(std::countr_zero(adults));
    const uint32_t rank = ranks >> (4 * m) & 15;
    const uint32_t id = home.members[m];
    const SC_State sc = Agent::SCStateOf(id);
    if ((sc == SC_States::SC_parent || sc == SC_States::SC_teacher) && rank < first) {
      first = rank;
      chosen = id;
    }
    if (rank >= last) {
      last = rank;
      latest = id;
    }
  }
  return chosen != ~0u ? chosen : latest;
}

}  // namespace

void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home) {
  for (Agent& a : agents) {
    if (a.isAdult() && !a.isTeacher()) a.setSCState(SC_States::SC_nil);
  }
  uint64_t count = 0;
  for (Agent& a : agents) {
    if (a.getSCState() != SC_States::SC_child) continue;
    if (parent_stays_home(agents, a, p_parent_stays_home) >= 0) ++count;
  }
  runlog::out() << "***** Parents taking care of children at home: " << count << std::endl;
}

void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home,
                                  SchoolClosureCare& care) {
  if (!care.students_listed) {
    for (const Agent& a : agents) {
      if (a.getSCState() != SC_States::SC_child) continue;
      care.students.push_back(static_cast<uint32_t>(a.getID()));
      StudentHome home;
      const std::span<const uint32_t> members = a.getHH().getAgentIdxs(*Agent::groups_);
      if (a.isStudent() && members.size() <= StudentHome::kMost) {
        home.members = members.data();
        home.n = static_cast<uint32_t>(members.size());
        for (uint32_t i = 0; i < home.n; ++i)
          home.adults |= static_cast<uint32_t>(agents[members[i]].isAdult()) << i;
      } else {
        home.n = StudentHome::kWalk;
      }
      care.homes.push_back(home);
    }
    care.students_listed = true;
  }
  for (const uint32_t id : care.parents) Agent::setSCStateOf(id, SC_States::SC_nil);
  care.parents.clear();
  // The draws follow one another, but the records they lead to do not depend
  // on them: each home's list, then its adults' states (the only part of them
  // read), are fetched ahead.
  const size_t n = care.students.size();
  constexpr size_t kListAhead = 24, kAdultsAhead = 12;
  rng::StreamCursor draws;
  for (size_t k = 0; k < n; ++k) {
    if (k + kListAhead < n) __builtin_prefetch(care.homes[k + kListAhead].members);
    if (k + kAdultsAhead < n && care.homes[k + kAdultsAhead].n != StudentHome::kWalk) {
      const StudentHome& ahead = care.homes[k + kAdultsAhead];
      for (uint32_t adults = ahead.adults; adults != 0; adults &= adults - 1)
        Agent::prefetchState(ahead.members[std::countr_zero(adults)]);
    }
    const StudentHome& home = care.homes[k];
    if (home.n <= kTabled && home.adults != 0) {
      // stays_home's draw and mark, with the cursor's draws.
      const uint32_t parent = parent_by_table(home, draws);
      if (Agent::SCStateOf(parent) == SC_States::SC_nil && draws.chance(p_parent_stays_home)) {
        Agent::setSCStateOf(parent, SC_States::SC_parent);
        care.parents.push_back(parent);
      }
      continue;
    }
    int parent = -1;
    draws.lend([&] {
      parent = home.n == StudentHome::kWalk
                   ? parent_stays_home(agents, agents[care.students[k]], p_parent_stays_home)
                   : stays_home(agents, parent_at_home(agents, home), p_parent_stays_home);
    });
    if (parent >= 0) care.parents.push_back(static_cast<uint32_t>(parent));
  }
  runlog::out() << "***** Parents taking care of children at home: " << care.parents.size()
                << std::endl;
}
