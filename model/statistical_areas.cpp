/*
 * Gives area and group objects views of their members and manages the per-run records kept apart
 * from the groups themselves. Groups are first numbered by kind, and a GroupRuns is then sized
 * from the same Groups so that each run index has a record. Binding publishes those arrays through
 * class-level pointers, which the reset at the end writes through, so sizing and binding must come
 * before it.
 */
#include "model/statistical_areas.h"

#include <algorithm>

// None before the reader has built the lists.
static std::span<const uint32_t> members_in(const Groups& g,
                                            const std::vector<uint32_t> Groups::MemberLists::*list,
                                            uint32_t begin, uint32_t n) {
  if (n == 0) return {};
  const std::vector<uint32_t>& all = g.members.*list;
  // Lists not yet filled are too short for the range and yield an empty span. The cast makes the
  // sum 64-bit where size_t is, so a large begin plus n does not wrap round and pass the test.
  if (all.size() < static_cast<size_t>(begin) + n) return {};
  return {all.data() + begin, n};
}

std::span<const uint32_t> StatisticalLocalArea::getAgentIdxs(const Groups& g) const {
  return members_in(g, &Groups::MemberLists::sla_members, members_begin_, n_members_);
}

std::span<const uint32_t> WorkingGroup::getAgentIdxs(const Groups& g) const {
  if (type_ != WorkingGroupTypes::SchoolWhole) return {};
  return members_in(g, &Groups::MemberLists::school_members, members_begin_, n_members_);
}

std::span<const uint32_t> Household::getAgentIdxs(const Groups& g) const {
  return members_in(g, &Groups::MemberLists::household_members, members_begin_, n_members_);
}

HouseholdSizeGroup Household::sizeGroupOf(uint32_t n) {
  switch (n) {
    case 1:
    case 2: return HouseholdSizeGroups::TwoOrLessPeople;
    case 3: return HouseholdSizeGroups::ThreePeople;
    case 4: return HouseholdSizeGroups::FourPeople;
    case 5: return HouseholdSizeGroups::FivePeople;
    default: return HouseholdSizeGroups::SixOrMorePeople;
  }
}

// Working groups, schools, grades and classes share one sequence because their records share one
// array. With 10 working groups, 2 schools and 3 grades, schools get 10 to 11, grades 12 to 14,
// and classes start at 15.
void number_groups(Groups& g) {
  const auto number = [](auto& map, uint32_t first) {
    for (auto& group : map) group.setRunIndex(first++);
    return first;
  };
  number(g.households, 0);
  number(g.household_clusters, 0);
  number(g.census_districts, 0);
  number(g.statistical_local_areas, 0);
  uint32_t next = number(g.working_groups, 0);
  next = number(g.schools, next);
  next = number(g.grades, next);
  number(g.classes, next);
}

// Resets every record to its default value. Assigning may reallocate the vectors, so pointers
// bound earlier can dangle until bind() is called again.
void GroupRuns::size_for(const Groups& g) {
  households.assign(g.households.size(), {});
  clusters.assign(g.household_clusters.size(), {});
  districts.assign(g.census_districts.size(), {});
  slas.assign(g.statistical_local_areas.size(), {});
  working.assign(g.working_groups.size() + g.schools.size() + g.grades.size() + g.classes.size(),
                 {});
}

void GroupRuns::unbind() {
  Household::runs_ = nullptr;
  HouseholdCluster::runs_ = nullptr;
  CensusDistrict::runs_ = nullptr;
  StatisticalLocalArea::runs_ = nullptr;
  WorkingGroup::runs_ = nullptr;
}

// The pointers belong to the classes, not to a Groups object, so binding another GroupRuns
// redirects every group of these kinds.
void GroupRuns::bind() {
  Household::runs_ = households.data();
  HouseholdCluster::runs_ = clusters.data();
  CensusDistrict::runs_ = districts.data();
  StatisticalLocalArea::runs_ = slas.data();
  WorkingGroup::runs_ = working.data();
}

// The run records of each kind lie in run-index order, so they are reset as
// whole arrays; a district keeps its infected count from day to day.
void reZeroGroups(Groups& g, size_t part, size_t parts) {
  using P = StatisticalAreaBase<uint64_t>;
  // Part `part` of `parts` of every kind, so that threads can share the reset.
  const auto share = [&](auto* runs, size_t n, const auto& value) {
    // One part's end is computed exactly as the next part's start, so uneven splits leave no gap
    // or overlap: 10 records in 4 parts give 0-2, 2-5, 5-7 and 7-10, ends excluded.
    std::fill(runs + n * part / parts, runs + n * (part + 1) / parts, value);
  };
  share(Household::runs_, g.households.size(), Household::Run{P::P_ZERO, false, false});
  HouseholdCluster::Run cluster;
  cluster.joint[0][0] = cluster.joint[0][1] = cluster.joint[1][0] = cluster.joint[1][1] = P::P_ZERO;
  share(HouseholdCluster::runs_, g.household_clusters.size(), cluster);
  const size_t n_cd = g.census_districts.size();
  for (size_t i = n_cd * part / parts; i < n_cd * (part + 1) / parts; ++i)
    g.census_districts[i].reZero();
  // Must be the same sum as in size_for(), or the fill would miss records or run past the array.
  const size_t n_working =
      g.working_groups.size() + g.schools.size() + g.grades.size() + g.classes.size();
  share(WorkingGroup::runs_, n_working, WorkingGroup::Run{P::P_ZERO, false});
  share(StatisticalLocalArea::runs_, g.statistical_local_areas.size(),
        StatisticalLocalArea::Run{P::P_ZERO});
}
