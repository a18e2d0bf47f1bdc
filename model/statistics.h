#pragma once
// Epidemic statistics: the counters a run's passes raise, the counting of a new
// infection, and the counting functions over agents and districts.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "model/agent.h"
#include "model/statistical_areas.h"

using AgeCounts = std::array<uint64_t, 5>;
using SlaCounts = std::vector<uint64_t>;        // by SLA position (ascending identifier)
using AgeSlaCounts = std::array<SlaCounts, 5>;  // by age group, then SLA
using SettingCounts = std::array<uint64_t, 8>;  // by mixing group (MixingGroups)

// The registry of counters. Each struct's fields are declared by its list,
// one entry X(type, name, file) a counter, and whatever is done to all of them
// walks the list (each_counter): their reset and sizing (reset_counters), the
// sizing of a pool thread's counts (size_counters_like), their merge into the
// run's (add_counters) and, for a counter with a file of its own (file, or
// nullptr), that file (driver/series_files.cpp). A counter added to a list is
// thereby reset, sized, merged from any number of threads and written.
// A counter's kind is its type, and gives its file's line: an integer, one
// number; AgeCounts, the five counts; SlaCounts, the shares of the SLAs'
// residents; AgeSlaCounts, one file of those per age group, which '%' in the
// name stands for; SettingCounts, no file form.

// Counters of one day, raised by the passes, reset at the start of every day.
#define EPI_DAILY_COUNTERS(X)                                                     \
  X(uint64_t, infected_incidence, nullptr)                                        \
  X(uint64_t, infected_incidence_VACge, nullptr)                                  \
  X(uint64_t, infected_incidence_VACpr, nullptr)                                  \
  X(uint64_t, illness_incidence, nullptr)                                         \
  X(uint64_t, detected_incidence, nullptr)                                        \
  X(uint64_t, detected_incidence_VACge, nullptr)                                  \
  X(uint64_t, detected_incidence_VACpr, nullptr)                                  \
  X(uint64_t, infected_prevalence, nullptr)                                       \
  X(uint64_t, illness_prevalence, nullptr)                                        \
  X(uint64_t, detected_prevalence, nullptr)                                       \
  X(uint64_t, number_removed, nullptr)                                            \
  X(int32_t, CD_incidence, nullptr)                                               \
  X(int32_t, CD_prevalence, nullptr)                                              \
  X(int32_t, AV_doses, nullptr)                                                   \
  /* By age group. */                                                             \
  X(AgeCounts, ag_infection_incidence, "I_infection_Ag.dat")                      \
  X(AgeCounts, ag_infection_prevalence, "P_infection_Ag.dat")                     \
  X(AgeCounts, ag_illness_incidence, "I_illness_Ag.dat")                          \
  X(AgeCounts, ag_illness_prevalence, "P_illness_Ag.dat")                         \
  X(AgeCounts, ag_detection_incidence, "I_detection_Ag.dat")                      \
  X(AgeCounts, ag_detection_prevalence, "P_detection_Ag.dat")                     \
  X(AgeCounts, ag_detection_incidence_VACge, "I_detection_VACge_Ag.dat")          \
  X(AgeCounts, ag_detection_incidence_VACpr, "I_detection_VACpr_Ag.dat")          \
  X(AgeCounts, ag_infection_incidence_VACge, "I_infection_VACge_Ag.dat")          \
  X(AgeCounts, ag_infection_incidence_VACpr, "I_infection_VACpr_Ag.dat")          \
  /* By SLA, and by age group and SLA. */                                         \
  X(SlaCounts, sla_incidence, "I_SLA.dat")                                        \
  X(SlaCounts, sla_prevalence, "P_SLA.dat")                                       \
  X(SlaCounts, sla_number_removed, nullptr)                                       \
  X(AgeSlaCounts, ag_sla_incidence, "I_SLA-%.dat")                                \
  X(AgeSlaCounts, ag_sla_prevalence, "P_SLA-%.dat")                               \
  X(AgeSlaCounts, ag_sla_number_removed, nullptr)                                 \
  /* New infections (every source) and the nighttime count of infected agents. */ \
  X(SlaCounts, sla_infection_incidence, nullptr)                                  \
  X(SlaCounts, sla_infected_prevalence, nullptr)

// Counters of one run, reset at its start.
#define EPI_RUN_COUNTERS(X)                                               \
  X(uint64_t, detected_cumulative, nullptr)                               \
  X(uint64_t, infected_cumulative, nullptr)                               \
  X(uint64_t, illness_cumulative, nullptr)                                \
  X(SettingCounts, cumulative_infected_in_group, nullptr)                 \
  X(SlaCounts, sla_attack_rate, nullptr)                                  \
  /* Agents in case isolation and in home quarantine, as last counted. */ \
  X(int32_t, CI_agents, nullptr)                                          \
  X(int32_t, HQ_agents, nullptr)                                          \
  /* Agents distancing, as last counted. */                               \
  X(int32_t, SD_agents, nullptr)

// Vaccinations of one run: all, priority (PV) and general (GV), by age.
#define EPI_VACCINATION_COUNTERS(X)         \
  X(uint64_t, num_vac, nullptr)             \
  X(uint64_t, num_vac_65_plus, nullptr)     \
  X(uint64_t, num_vac_18_to_64, nullptr)    \
  X(uint64_t, num_vac_children, nullptr)    \
  X(uint64_t, num_vac_PV, nullptr)          \
  X(uint64_t, num_vac_65_plus_PV, nullptr)  \
  X(uint64_t, num_vac_18_to_64_PV, nullptr) \
  X(uint64_t, num_vac_children_PV, nullptr) \
  X(uint64_t, num_vac_GV, nullptr)          \
  X(uint64_t, num_vac_65_plus_GV, nullptr)  \
  X(uint64_t, num_vac_18_to_64_GV, nullptr) \
  X(uint64_t, num_vac_children_GV, nullptr)

template <typename M>
struct MemberOf;
template <typename S, typename T>
struct MemberOf<T S::*> {
  using Owner = S;
  using Type = T;
};
// One counter of a list, as each_counter hands it: its member (a constant,
// so that a template can take it), its name and its file.
template <auto M>
struct Counter {
  static constexpr auto member = M;
  using Owner = typename MemberOf<decltype(M)>::Owner;
  using Type = typename MemberOf<decltype(M)>::Type;
  const char* name;
  const char* file;  // of its own series, or nullptr
};

#define EPI_COUNTER_FIELD(type, name, file) type name{};
#define EPI_COUNTER_VISIT(type, name, file) f(Counter<&Self::name>{#name, file});

struct DailyStatistics {
  DailyStatistics() = default;
  explicit DailyStatistics(size_t n_slas);

  EPI_DAILY_COUNTERS(EPI_COUNTER_FIELD)
  template <typename F>
  static constexpr void each_counter(F&& f) {
    using Self = DailyStatistics;
    EPI_DAILY_COUNTERS(EPI_COUNTER_VISIT)
  }
};

struct RunStatistics {
  RunStatistics() = default;
  explicit RunStatistics(size_t n_slas);

  EPI_RUN_COUNTERS(EPI_COUNTER_FIELD)
  template <typename F>
  static constexpr void each_counter(F&& f) {
    using Self = RunStatistics;
    EPI_RUN_COUNTERS(EPI_COUNTER_VISIT)
  }
};

struct VaccinationCounts {
  EPI_VACCINATION_COUNTERS(EPI_COUNTER_FIELD)
  template <typename F>
  static constexpr void each_counter(F&& f) {
    using Self = VaccinationCounts;
    EPI_VACCINATION_COUNTERS(EPI_COUNTER_VISIT)
  }
};

#undef EPI_COUNTER_VISIT
#undef EPI_COUNTER_FIELD
#undef EPI_VACCINATION_COUNTERS
#undef EPI_RUN_COUNTERS
#undef EPI_DAILY_COUNTERS

struct Statistics {
  Statistics() = default;
  explicit Statistics(size_t n_slas) : day(n_slas), run(n_slas) {}

  DailyStatistics day;
  RunStatistics run;
  VaccinationCounts vac;
};

// What each kind of counter does, by its type.
namespace counters {

template <std::integral T>
void reset(T& c, size_t) {
  c = 0;
}
inline void reset(SlaCounts& c, size_t n_slas) { c.assign(n_slas, 0); }
template <typename T, size_t N>
void reset(std::array<T, N>& c, size_t n_slas) {
  for (T& x : c) reset(x, n_slas);
}

template <std::integral T>
void size_like(T&, const T&) {}
inline void size_like(SlaCounts& c, const SlaCounts& like) {
  if (c.size() != like.size()) c.assign(like.size(), 0);
}
template <typename T, size_t N>
void size_like(std::array<T, N>& c, const std::array<T, N>& like) {
  for (size_t i = 0; i < N; ++i) size_like(c[i], like[i]);
}

// Adds from into into, and zeroes from.
template <std::integral T>
void add(T& into, T& from) {
  into += from;
  from = 0;
}
inline void add(SlaCounts& into, SlaCounts& from) {
  for (size_t i = 0; i < into.size(); ++i) add(into[i], from[i]);
}
template <typename T, size_t N>
void add(std::array<T, N>& into, std::array<T, N>& from) {
  for (size_t i = 0; i < N; ++i) add(into[i], from[i]);
}

}  // namespace counters

// Every counter of s zeroed, those by SLA sized for n_slas.
template <typename S>
void reset_counters(S& s, size_t n_slas) {
  S::each_counter([&](auto c) { counters::reset(s.*c.member, n_slas); });
}
// Every counter by SLA of s sized like like's, zeroed where it changes size.
template <typename S>
void size_counters_like(S& s, const S& like) {
  S::each_counter([&](auto c) { counters::size_like(s.*c.member, like.*c.member); });
}
// Every counter of from added into into's, from's zeroed.
template <typename S>
void add_counters(S& into, S& from) {
  S::each_counter([&](auto c) { counters::add(into.*c.member, from.*c.member); });
}
inline void size_counters_like(Statistics& s, const Statistics& like) {
  size_counters_like(s.day, like.day);
  size_counters_like(s.run, like.run);
  size_counters_like(s.vac, like.vac);
}
inline void add_counters(Statistics& into, Statistics& from) {
  add_counters(into.day, from.day);
  add_counters(into.run, from.run);
  add_counters(into.vac, from.vac);
}

// Where a new infection came from: a mixing group, through the passes, or an
// import (the airports), which the run also counts apart.
enum class InfectedBy : uint8_t { Group, Import };

// The counts of every new infection, once the agent is infected: the passes'
// through mixing group `group` and the airport imports'. A counter of new
// infections is one line here. An import is not an infection in a group, and
// (as ever) not in the vaccinated scalars either, only in their age counts.
template <InfectedBy by = InfectedBy::Group>
[[gnu::always_inline]] inline void count_new_infection(const Agent& agent, Statistics& stats,
                                                       uint32_t group = 0) {
  constexpr bool kGroup = by == InfectedBy::Group;
  DailyStatistics& d = stats.day;
  const int ag = agent.getAgeGroup();
  ++d.infected_incidence;
  ++d.ag_infection_incidence[ag];
  const VacState vac = agent.getVacState();
  if (vac == VacStates::vaccinated_general) {
    if constexpr (kGroup) ++d.infected_incidence_VACge;
    ++d.ag_infection_incidence_VACge[ag];
  } else if (vac == VacStates::vaccinated_priority) {
    if constexpr (kGroup) ++d.infected_incidence_VACpr;
    ++d.ag_infection_incidence_VACpr[ag];
  }
  if constexpr (kGroup) ++stats.run.cumulative_infected_in_group.at(group);
  ++d.sla_infection_incidence[agent.getSLAIndex()];
}

// Writes the two population summaries, SLA_pop.dat and AgeGroup_pop.dat.
void write_population_summaries(const agent_map_type& agents, const sla_map_type& slas,
                                const std::string& base_dir);

// Daily reset of every group's accumulators and of the daily statistics.
void reZero(Groups& groups, Statistics& stats);

// Per-run reset of the run counters.
void reset_run_statistics(Groups& groups, Statistics& stats);

uint64_t getNumAgentsInfected(const agent_map_type& agents);
uint64_t getNumAgentsIll(const agent_map_type& agents);
uint64_t getNumAgentsRemoved(const agent_map_type& agents);
uint64_t getNumAgentsRecovered(const agent_map_type& agents);
int32_t count_CD_incidence(cd_map_type& census_districts);
int32_t count_CD_prevalence(const cd_map_type& census_districts);

struct DayAnalysis {
  double percentage_sum;  // plain sum of the eight group shares
};
// Prints the console day analysis; returns the group percentage sum.
DayAnalysis print_day_analysis(const Statistics& stats, uint64_t n_agents,
                               uint64_t n_airport_infections);
