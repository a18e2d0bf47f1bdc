#pragma once
// A tiny synthetic region written to a scratch folder and read through the real
// population reader, so tests see the groups exactly as the simulator builds them.

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "base/parameters.h"
#include "base/random.h"
#include "model/agent.h"
#include "model/statistical_areas.h"
#include "model/statistics.h"
#include "population/create_population.h"
#include "seeding/epidemic.h"
#include "steps/run_context.h"
#include "tests/temp_dir.h"

namespace eptest {

// The rates of the default transmission probability and scaler.
inline TransmissionRates default_rates() { return Epidemic::transmission_rates(0.08, 2.75); }

using ::lines_of;
using ::TempDir;

// One population record: age group, household, cluster, place of work, district.
inline std::string person(int age, uint64_t hh, uint64_t hc, int64_t pow, uint64_t cd) {
  return std::to_string(age) + " " + std::to_string(hh) + " " + std::to_string(hc) + " " +
         std::to_string(pow) + " " + std::to_string(cd) + "\n";
}

// Default geography: SLA 1 with district 10 and zone 5; workplace 7 in zone 5.
struct Inputs {
  std::string sla = "1 0\n";
  std::string cd = "10 1\n";
  std::string dz = "1 5\n";
  std::string wg = "5 7 1\n";
  std::string school;
  std::string population;
  std::string seed_slas;
  std::string grade_record = "SchoolGrades.dat";  // within the input folder
  bool school_records = true;
};

// The ten collections and the agents' records, filled by readPopulation. Not
// movable: the thread's binding points at `groups` and `stores`.
class World {
 public:
  explicit World(const Inputs& in) {
    dir_.write("SLA.dat", in.sla);
    dir_.write("CDinSLA.dat", in.cd);
    dir_.write("DZinSLA.dat", in.dz);
    dir_.write("WG.dat", in.wg);
    dir_.write("SCHOOLinDZ.dat", in.school);
    dir_.write("population.dat", in.population);
    if (!in.seed_slas.empty()) dir_.write("SeedSLAs.dat", in.seed_slas);
    const ReadOptions options{dir_.file(in.grade_record), dir_.file("SchoolStudents.dat"),
                              in.school_records};
    CreatePopulation::readPopulation(agents, groups, stores, input_dir(),
                                     dir_.file("population.dat"), options);
    groups.rates = default_rates();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  std::string input_dir() const { return dir_.path() + "/"; }
  const TempDir& dir() const { return dir_; }
  Agent& operator[](size_t id) { return agents[id]; }

  StatisticalLocalArea& sla(uint64_t id) { return at(groups.statistical_local_areas, id); }
  CensusDistrict& cd(uint64_t id) { return at(groups.census_districts, id); }
  DestinationZone& dz(uint64_t id) { return at(groups.destination_zones, id); }
  WorkingGroup& workplace(uint64_t id) { return at(groups.working_groups, id); }
  WorkingGroup& school(uint64_t id) { return at(groups.schools, id); }

  Statistics stats;

  // The world of a run on these agents for the passes, with its pool and
  // record of transmissions, if any.
  RunContext run(const Parameters& p, parallel::PassPool* pool = nullptr,
                 TransmissionRecord* record = nullptr) {
    return {agents, groups, stores, p, stats, pool, record};
  }

  // What a run does before its first day: fresh agents, zeroed statistics and
  // accumulators.
  void start_run(uint32_t seed = 12345) {
    rng::srand(seed);
    for (Agent& a : agents) {
      a.setVacState(VacStates::notvaccinated);
      a.setAVState(AVStates::Notexposed);
      a.reset_intervention();
      a.init();
    }
    stats = Statistics(groups.statistical_local_areas.size());
    reset_run_statistics(groups, stats);
    reZero(groups, stats);
  }

 private:
  template <typename Map>
  static typename Map::value_type& at(Map& map, uint64_t id) {
    const int64_t i = map.find(id);
    if (i < 0) throw std::out_of_range("no group " + std::to_string(id));
    return map[static_cast<size_t>(i)];
  }

  TempDir dir_;

 public:
  agent_map_type agents;
  Groups groups;
  Agent::Stores stores;  // bound to the thread by the reader
};

// Agents made without a region, their records in stores of their own bound to
// the thread (nothing here reads their groups).
class Bare {
 public:
  Bare() { Agent::use(groups, stores); }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;
  Agent& add(uint64_t id, AgeGroup age_group) {
    Agent& a = agents.emplace(id, age_group);
    stores.add(static_cast<uint32_t>(id));
    return a;
  }

  Groups groups;
  Agent::Stores stores;
  agent_map_type agents;
};

// How many values of the shared `rand` stream `f` takes (up to 64), from `seed`.
template <typename F>
int draws_used(uint32_t seed, F&& f) {
  rng::srand(seed);
  f();
  const int32_t next = rng::rand();
  rng::AdditiveFeedbackRandom ref(seed);
  for (int k = 0; k <= 64; ++k) {
    if (ref.next() == next) return k;
  }
  return -1;
}

}  // namespace eptest
