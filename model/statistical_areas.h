#pragma once
// Mixing groups: households, household clusters, census districts (the
// neighbourhood), statistical local areas (the community), destination zones and
// working groups (workplaces, schools, grades, classes).
//
// Groups keep their input identifiers for lookup, output and ordering, but live in
// contiguous arrays; agents and parent groups refer to them by dense index, so the
// half-day passes never look a group up by identifier.
//
// A group holds only what the population reader builds, shared by every run.
// What a run changes (the half day's joint escape probability, the symptomatic
// and case-isolation marks, a district's infected count) lives in the run's
// GroupRuns, one record per group at the group's run index, which each kind
// reaches through its thread's binding.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/enums.h"

struct Groups;

// The independent transmission probabilities of each kind of group, derived once
// from the contact rates and the options; part of the shared population.
struct TransmissionRates {
  std::array<double, 4> working{};  // by working-group type
  std::array<double, 5> sla{};      // by the infected agent's age group
  std::array<double, 5> cd{};
  // By whether the infected agent (row) and the exposed one (column) are adults.
  std::array<std::array<double, 2>, 2> cluster{};
  // By household size group (row) and the infected agent's age group.
  std::array<std::array<double, 5>, 5> household{};
};

template <typename ID>
class StatisticalAreaBase {
 public:
  static constexpr double P_ZERO = 1.0;

  explicit StatisticalAreaBase(ID id) : ID_(id) {}

  ID getID() const { return ID_; }
  // Member count, duplicates included (an agent joining a school, its grade and
  // its class is listed three times in the school's zone).
  uint64_t getMemberCount() const { return n_members_; }
  void addAgentIdx(uint64_t) { ++n_members_; }
  // Where the group's record lies in a run's records of its kind.
  uint32_t getRunIndex() const { return run_index_; }
  void setRunIndex(uint32_t i) { run_index_ = i; }

 protected:
  ID ID_;
  uint32_t n_members_ = 0;
  uint32_t run_index_ = 0;
};

class StatisticalLocalArea : public StatisticalAreaBase<uint64_t> {
 public:
  static constexpr double ORIG_CR_SIZE_ = 4300.0;

  struct Run {
    double joint = 0.0;
  };
  static inline constinit thread_local Run* runs_ = nullptr;

  explicit StatisticalLocalArea(uint64_t id) : StatisticalAreaBase(id) {}

  void computeDensity() { density_scaling_ = ORIG_CR_SIZE_ / static_cast<double>(n_members_); }
  double getDensityScaling() const { return density_scaling_; }
  void reZero() { run().joint = P_ZERO; }
  void addInfectedAgent(const TransmissionRates& r, int ag, double factor) {
    run().joint *= (1.0 - r.sla.at(ag) * factor * density_scaling_);
  }
  void addInfectedAgentFast(const TransmissionRates& r, int ag, double factor) {
    run().joint *= (1.0 - r.sla[ag] * factor * density_scaling_);
  }
  double getProbabilityOfTransmission() const { return run().joint; }
  // Residents in the order they joined (the population file order), in the
  // member lists of `g`, the groups this one belongs to.
  std::span<const uint32_t> getAgentIdxs(const Groups& g) const;

 private:
  Run& run() const { return runs_[run_index_]; }
  double density_scaling_ = 0.0;
  friend class CreatePopulation;
  uint32_t members_begin_ = 0;
};

class CensusDistrict : public StatisticalAreaBase<uint64_t> {
 public:
  static constexpr double ORIG_CR_SIZE_ = 2000.0;

  CensusDistrict(uint64_t id, uint32_t sla, double latitude, double longitude)
      : StatisticalAreaBase(id),
        sla_(sla),
        latitude_(static_cast<float>(latitude)),
        longitude_(static_cast<float>(longitude)) {}

  struct Run {
    double joint = 0.0;
    uint64_t n_infecteds_tot = 0;
    bool symptomatic = false;
    bool infected = false;
    bool newly_infected = false;
  };
  static inline constinit thread_local Run* runs_ = nullptr;

  uint32_t getSLA() const { return sla_; }
  void computeDensity() { density_scaling_ = ORIG_CR_SIZE_ / static_cast<double>(n_members_); }
  double getDensityScaling() const { return density_scaling_; }
  void reZero() {
    Run& r = run();
    r.joint = P_ZERO;
    r.symptomatic = false;
  }
  void addInfectedAgent(const TransmissionRates& r, int ag, double factor) {
    run().joint *= (1.0 - r.cd.at(ag) * factor * density_scaling_);
  }
  void addInfectedAgentFast(const TransmissionRates& r, int ag, double factor) {
    run().joint *= (1.0 - r.cd[ag] * factor * density_scaling_);
  }
  double getProbabilityOfTransmission() const { return run().joint; }
  void addSymptomaticAgent() { run().symptomatic = true; }
  bool getSymptomaticInfection() const { return run().symptomatic; }

  void add_n_infecteds_tot() { ++run().n_infecteds_tot; }
  // The same from any thread of a run's pass; true for the first infected.
  bool add_n_infecteds_tot_shared() {
    return std::atomic_ref<uint64_t>(run().n_infecteds_tot)
               .fetch_add(1, std::memory_order_relaxed) == 0;
  }
  void remove_n_infecteds_tot() { --run().n_infecteds_tot; }
  uint64_t get_n_infecteds_tot() const { return run().n_infecteds_tot; }
  void rezero_n_infecteds_tot() { run().n_infecteds_tot = 0; }
  void infect_CD() { run().newly_infected = run().infected = true; }
  void uninfect_CD() { run().infected = false; }
  void is_not_newly_infected() { run().newly_infected = false; }
  bool is_CD_newly_infected() const { return run().newly_infected; }
  bool is_CD_infected() const { return run().infected; }
  float getLatitude() const { return latitude_; }
  float getLongitude() const { return longitude_; }

 private:
  Run& run() const { return runs_[run_index_]; }
  uint32_t sla_;
  float latitude_, longitude_;
  double density_scaling_ = 0.0;
};

class DestinationZone : public StatisticalAreaBase<uint64_t> {
 public:
  DestinationZone(uint64_t id, uint32_t sla) : StatisticalAreaBase(id), sla_(sla) {}
  uint32_t getSLA() const { return sla_; }

 private:
  uint32_t sla_;
};

class WorkingGroup : public StatisticalAreaBase<uint64_t> {
 public:
  static constexpr double ORIG_TR_SIZE_[4] = {20.0, 450.0, 90.0, 22.6};

  // Workplaces, schools, grades and classes share one run array: the run
  // indices of the four collections follow one another.
  struct Run {
    double joint = 0.0;
    bool symptomatic = false;
  };
  static inline constinit thread_local Run* runs_ = nullptr;

  WorkingGroup(uint64_t id, int type, uint32_t dz)
      : StatisticalAreaBase(id), dz_(dz), type_(type) {}

  uint32_t getDZ() const { return dz_; }
  int getType() const { return type_; }
  void computeDensity() {
    density_scaling_ = ORIG_TR_SIZE_[type_] / static_cast<double>(n_members_);
  }
  double getDensityScaling() const { return density_scaling_; }
  void reZero() {
    Run& r = run();
    r.joint = P_ZERO;
    r.symptomatic = false;
  }
  void addInfectedAgent(const TransmissionRates& r, double factor) {
    run().joint *= (1.0 - r.working.at(type_) * factor * density_scaling_);
  }
  void addInfectedAgentFast(const TransmissionRates& r, double factor) {
    run().joint *= (1.0 - r.working[type_] * factor * density_scaling_);
  }
  double getProbabilityOfTransmission() const { return run().joint; }
  void addSymptomaticAgent() { run().symptomatic = true; }
  bool getSymptomaticInfection() const { return run().symptomatic; }
  void prefetchRun() const { __builtin_prefetch(&runs_[run_index_]); }
  // Whole schools keep their member list for the division into grades and classes.
  std::span<const uint32_t> getAgentIdxs(const Groups& g) const;

 private:
  Run& run() const { return runs_[run_index_]; }
  friend class CreatePopulation;
  uint32_t dz_;
  int32_t type_;
  double density_scaling_ = 0.0;
  uint32_t members_begin_ = 0;
};

class HouseholdCluster : public StatisticalAreaBase<uint64_t> {
 public:
  static constexpr uint16_t CHILD_IDX = 0;
  static constexpr uint16_t ADULT_IDX = 1;

  // The joint escape from the cluster's infected children (row 0) and adults
  // (row 1), for an exposed child (column 0) and adult (column 1).
  struct Run {
    double joint[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  };
  static inline constinit thread_local Run* runs_ = nullptr;

  HouseholdCluster(uint64_t id, uint32_t cd) : StatisticalAreaBase(id), cd_(cd) {}

  uint32_t getCD() const { return cd_; }
  void reZero() {
    auto& j = run().joint;
    j[0][0] = j[0][1] = j[1][0] = j[1][1] = P_ZERO;
  }
  void addInfectedAgent(const TransmissionRates& r, bool is_adult, double factor) {
    const auto& row = r.cluster.at(is_adult ? 1 : 0);
    const int i = is_adult ? 1 : 0;
    auto& j = run().joint;
    j[i][0] *= (1.0 - row.at(0) * factor);
    j[i][1] *= (1.0 - row.at(1) * factor);
  }
  void addInfectedAgentFast(const TransmissionRates& r, bool is_adult, double factor) {
    const int i = is_adult ? 1 : 0;
    const auto& row = r.cluster[i];
    auto& j = run().joint;
    j[i][0] *= (1.0 - row[0] * factor);
    j[i][1] *= (1.0 - row[1] * factor);
  }
  // Escape from the cluster's infected children and its infected adults.
  double getProbabilityOfTransmission(bool is_adult) const {
    const int s = is_adult ? 1 : 0;
    const auto& j = run().joint;
    return j[0][s] * j[1][s];
  }
  void prefetchRun() const { __builtin_prefetch(&runs_[run_index_]); }

 private:
  Run& run() const { return runs_[run_index_]; }
  uint32_t cd_;
};

class Household : public StatisticalAreaBase<uint64_t> {
 public:
  struct Run {
    double joint = 0.0;
    bool symptomatic = false;
    bool ci = false;  // a case-isolating member
  };
  static inline constinit thread_local Run* runs_ = nullptr;

  Household(uint64_t id, uint32_t hc, uint32_t sla) : StatisticalAreaBase(id), hc_(hc), sla_(sla) {}

  uint32_t getHC() const { return hc_; }
  // The SLA of the cluster's district, kept here for the members' passes.
  uint32_t getSLA() const { return sla_; }
  uint32_t getHouseholdSize() const { return n_members_; }
  HouseholdSizeGroup getHouseholdSizeGroup() const { return sizeGroupOf(n_members_); }
  static HouseholdSizeGroup sizeGroupOf(uint32_t n);
  void reZero() {
    Run& r = run();
    r.joint = P_ZERO;
    r.symptomatic = false;
    r.ci = false;
  }
  void addInfectedAgent(const TransmissionRates& r, int ag, double factor) {
    run().joint *= (1.0 - r.household.at(getHouseholdSizeGroup()).at(ag) * factor);
  }
  // The size group fixed by finalise().
  void addInfectedAgentFast(const TransmissionRates& r, int ag, double factor) {
    run().joint *= (1.0 - r.household[size_group_][ag] * factor);
  }
  double getProbabilityOfTransmission() const { return run().joint; }
  void addSymptomaticAgent() { run().symptomatic = true; }
  bool getSymptomaticInfection() const { return run().symptomatic; }
  bool getCIinHousehold() const { return run().ci; }
  void setCIinHousehold(bool v) { run().ci = v; }
  void prefetchRun() const { __builtin_prefetch(&runs_[run_index_]); }
  // Members in the order they joined (the population file order).
  std::span<const uint32_t> getAgentIdxs(const Groups& g) const;
  // Fixes the size group once the membership is final.
  void finalise() { size_group_ = static_cast<uint8_t>(getHouseholdSizeGroup()); }

 private:
  Run& run() const { return runs_[run_index_]; }
  friend class CreatePopulation;
  uint32_t hc_;
  uint32_t sla_;
  uint8_t size_group_ = 0;
  uint32_t members_begin_ = 0;
};

// A collection of groups of one kind: contiguous storage, each group's position
// is its dense index, plus a lookup by identifier for construction.
template <typename T>
class GroupMap {
 public:
  using value_type = T;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::vector<T>& items() { return items_; }

  // Dense index of the group with this identifier, or -1.
  int64_t find(uint64_t id) const {
    auto it = index_.find(id);
    return it == index_.end() ? -1 : static_cast<int64_t>(it->second);
  }
  // Inserts unless the identifier is present (the first one is kept); returns the index.
  uint32_t insert(T&& group) {
    auto [it, inserted] = index_.try_emplace(group.getID(), static_cast<uint32_t>(items_.size()));
    if (inserted) items_.push_back(std::move(group));
    return it->second;
  }
  // Reorders the groups by identifier. Only valid before anything refers to them by index.
  void sortById();
  void reserve(size_t n) {
    items_.reserve(n);
    index_.reserve(n);
  }
  void dropIndex() { std::unordered_map<uint64_t, uint32_t>().swap(index_); }

 private:
  std::vector<T> items_;
  std::unordered_map<uint64_t, uint32_t> index_;
};

using sla_map_type = GroupMap<StatisticalLocalArea>;

// The identifiers of the SLAs in their order, for the parameter readers.
inline std::vector<uint64_t> sla_identifiers(const sla_map_type& slas) {
  std::vector<uint64_t> ids;
  ids.reserve(slas.size());
  for (const auto& s : slas) ids.push_back(s.getID());
  return ids;
}
using cd_map_type = GroupMap<CensusDistrict>;
using dz_map_type = GroupMap<DestinationZone>;
using wg_map_type = GroupMap<WorkingGroup>;
using school_map_type = wg_map_type;
using hc_map_type = GroupMap<HouseholdCluster>;
using hh_map_type = GroupMap<Household>;

template <typename T>
void GroupMap<T>::sortById() {
  std::vector<uint32_t> order(items_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return items_[a].getID() < items_[b].getID(); });
  std::vector<T> sorted;
  sorted.reserve(items_.size());
  for (uint32_t i : order) sorted.push_back(std::move(items_[i]));
  items_ = std::move(sorted);
  for (uint32_t i = 0; i < items_.size(); ++i) index_[items_[i].getID()] = i;
}

// The nine collections of groups with their member lists and transmission rates,
// owned by the run driver.
struct Groups {
  hh_map_type households;
  hc_map_type household_clusters;
  cd_map_type census_districts;
  dz_map_type destination_zones;
  sla_map_type statistical_local_areas;
  wg_map_type working_groups;
  wg_map_type schools;
  wg_map_type grades;
  wg_map_type classes;

  // Member lists of households, SLAs and whole schools, in joining order.
  struct MemberLists {
    std::vector<uint32_t> household_members;
    std::vector<uint32_t> sla_members;
    std::vector<uint32_t> school_members;
  } members;

  // Set by the driver once the population is read (seeding/).
  TransmissionRates rates;
};

// What a run changes in the groups: one record per group at its run index, fresh
// for a new run. The current thread's are those bound last (Agent::use).
struct GroupRuns {
  std::vector<Household::Run> households;
  std::vector<HouseholdCluster::Run> clusters;
  std::vector<CensusDistrict::Run> districts;
  std::vector<StatisticalLocalArea::Run> slas;
  std::vector<WorkingGroup::Run> working;  // workplaces, schools, grades, classes

  void size_for(const Groups& groups);
  void bind();
  static void unbind();
};

// The joint probabilities of the working groups, copied densely before a daytime
// exposure pass: the pass reads one of them per susceptible agent at random
// places, and a million doubles stay in the cache where the group records do not.
struct DaytimeJoints {
  std::vector<double> work, schools, grades, classes;

  void fill(const Groups& g) {
    copy(g.working_groups, work);
    copy(g.schools, schools);
    copy(g.grades, grades);
    copy(g.classes, classes);
  }

 private:
  static void copy(const wg_map_type& map, std::vector<double>& out) {
    out.resize(map.size());
    for (size_t i = 0; i < map.size(); ++i) out[i] = map[i].getProbabilityOfTransmission();
  }
};

// The draw limits of each group's probability, made once before an exposure
// pass: an agent whose every multiplier is 1 draws against its groups' limits
// with integer compares and reads none of their records but its household's.
struct ExposureLimits {
  // A cluster's limits for an adult and for a child, with its district's and
  // its SLA's (a household's SLA is its cluster's): from the second on, a
  // child's draws after its household's.
  struct Cluster {
    uint32_t adult, child, district, sla;
  };
  std::vector<Cluster> clusters;
  // The same as probabilities (one minus the joint escapes), for the agents
  // whose multipliers are not 1.
  struct ClusterProbabilities {
    double exposed[2];  // for a child, for an adult
    double district, sla;
  };
  std::vector<ClusterProbabilities> cluster_probabilities;
  std::vector<uint32_t> districts, slas;
  std::vector<uint32_t> work, schools, grades, classes;
  // The same limits for an agent whose multipliers are all 1 but its factor
  // for the pass (work by day, community by night), which is `factor`: made on
  // the pool for distancing's factor while many agents hold it, each from its
  // group's probability times the factor as the pass forms it. A factor that is
  // not a number, which no agent's equals, where they are not made.
  struct Distanced {
    double factor = std::numeric_limits<double>::quiet_NaN();
    std::vector<Cluster> clusters;
    std::vector<uint32_t> districts, slas;
    std::vector<uint32_t> work, schools, grades, classes;
  } distanced;
};

// Gives every group its run index, once the collections are final.
void number_groups(Groups& groups);

// Daily reset of every group's accumulators (the statistics part lives with the
// statistics).
void reZeroGroups(Groups& groups, size_t part = 0, size_t parts = 1);
