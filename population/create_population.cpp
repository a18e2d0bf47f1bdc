#include "population/create_population.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/interrupts.h"
#include "base/memory.h"
#include "population/number_reader.h"

namespace {

constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
// An agent with one run's records and its share of the group lists.
constexpr uint64_t kBytesPerAgent = 128;
// Room for as many households and clusters as agents, reserved with the agents.
constexpr uint64_t kBytesPerAgentWithGroups =
    kBytesPerAgent + sizeof(Household) + sizeof(HouseholdCluster);

// The households (or clusters) made so far, found again by identifier. Regions
// list the groups in ascending identifier order, so the groups' own array is
// sorted and a binary search finds a group with no index beside it; the first
// identifier out of order builds a hash index, which serves from then on.
template <typename Map>
class FirstSeen {
 public:
  explicit FirstSeen(Map& map) : items_(map.items()) {}

  // Dense index of the group with this identifier, or -1.
  int64_t find(uint64_t id) const {
    if (hashed_) {
      const auto it = index_.find(id);
      return it == index_.end() ? -1 : static_cast<int64_t>(it->second);
    }
    if (items_.empty() || id > items_.back().getID()) return -1;
    const auto it = std::lower_bound(items_.begin(), items_.end(), id,
                                     [](const auto& g, uint64_t v) { return g.getID() < v; });
    return it != items_.end() && it->getID() == id ? it - items_.begin() : -1;
  }
  // Appends a group that find() did not find; returns its index.
  uint32_t insert(typename Map::value_type&& group) {
    const uint64_t id = group.getID();
    const auto at = static_cast<uint32_t>(items_.size());
    if (!hashed_ && !items_.empty() && id < items_.back().getID()) {
      index_.reserve(2 * items_.size());
      for (uint32_t i = 0; i < at; ++i) index_.emplace(items_[i].getID(), i);
      hashed_ = true;
    }
    if (hashed_) index_.emplace(id, at);
    items_.push_back(std::move(group));
    return at;
  }

 private:
  std::vector<typename Map::value_type>& items_;
  bool hashed_ = false;
  std::unordered_map<uint64_t, uint32_t> index_;
};

// Dense index by identifier of groups sorted by identifier, for the lookups of
// every record: a table over the identifiers' range when they are nearly
// consecutive (as workplaces, given as runs, are), which takes one access where
// a hash index takes two misses; a binary search otherwise.
class SortedIds {
 public:
  template <typename Map>
  explicit SortedIds(const Map& map) {
    ids_.reserve(map.size());
    for (const auto& g : map) ids_.push_back(g.getID());
    if (ids_.empty()) return;
    first_ = ids_.front();
    const uint64_t range = ids_.back() - first_;
    if (range < 4 * ids_.size() + 1024) {
      dense_.assign(range + 1, kNone);
      for (uint32_t i = 0; i < ids_.size(); ++i) dense_[ids_[i] - first_] = i;
    }
  }
  // Dense index of the group with this identifier, or -1.
  int64_t find(uint64_t id) const {
    if (!dense_.empty()) {
      const uint64_t k = id - first_;
      if (id < first_ || k >= dense_.size() || dense_[k] == kNone) return -1;
      return dense_[k];
    }
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    return it != ids_.end() && *it == id ? it - ids_.begin() : -1;
  }

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  std::vector<uint64_t> ids_;
  uint64_t first_ = 0;
  std::vector<uint32_t> dense_;
};

// One record of the population file, with the lines of its last and first values.
struct PopulationRecord {
  int64_t age;
  uint64_t household, cluster;
  int64_t place_of_work;
  uint64_t district;
  uint64_t line;
  uint64_t first_line;
};

// Reads the population file's usual records on a second thread, a block ahead
// of the thread that makes the agents from them. At the first record it cannot
// read the quick way (a word that is not a plain number, a value outside its
// field, a read error) it stops and says where, and the careful reader takes
// over there: every message, and which comes first, is as if one reader had
// read the whole file.
class RecordFeed {
 public:
  static constexpr size_t kRecords = 8192;
  struct Block {
    std::vector<PopulationRecord> records;
    enum End { kMore, kEnd, kHandOver } end = kMore;
    NumberReader::Position hand_over_at;  // where the careful reader resumes
  };

  // Runs only on a regular file (the careful reader must be able to resume in
  // it) and with a second processor to run on.
  explicit RecordFeed(NumberReader& in) : in_(in) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const bool spare = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
    if (!in.is_regular() || !spare) return;
    for (Block& b : blocks_) b.records.reserve(kRecords);
    in_.set_background(true);
    // A small stack, and nothing allocated or freed on the thread (a first free
    // there would reserve the thread a heap of its own): the address space a
    // limited process has left is not spent on it.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{256} << 10);
    running_ = pthread_create(&thread_, &attr, &RecordFeed::start, this) == 0;
    pthread_attr_destroy(&attr);
    if (!running_) in_.set_background(false);
  }
  ~RecordFeed() { stop(); }
  RecordFeed(const RecordFeed&) = delete;
  RecordFeed& operator=(const RecordFeed&) = delete;

  bool running() const { return running_; }
  // The next block, valid until release().
  const Block& next() {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [this] { return produced_ > consumed_; });
    return blocks_[consumed_ % kBlocks];
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++consumed_;
    }
    emptied_.notify_one();
  }
  // Ends the second thread; the reader is this thread's again.
  void stop() {
    if (!running_) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    emptied_.notify_one();
    pthread_join(thread_, nullptr);
    running_ = false;
    in_.set_background(false);
  }

 private:
  static constexpr size_t kBlocks = 4;

  static void* start(void* self) {
    static_cast<RecordFeed*>(self)->produce();
    return nullptr;
  }

  void produce() {
    for (;;) {
      Block* b = nullptr;
      {
        std::unique_lock lock(mutex_);
        emptied_.wait(lock, [this] { return stopping_ || produced_ - consumed_ < kBlocks; });
        if (stopping_) return;
        b = &blocks_[produced_ % kBlocks];
      }
      fill(*b);
      {
        std::lock_guard lock(mutex_);
        ++produced_;
      }
      filled_.notify_one();
      if (b->end != Block::kMore) return;
    }
  }

  void fill(Block& b) {
    b.records.clear();
    b.end = Block::kMore;
    while (b.records.size() < kRecords) {
      const NumberReader::Position at = in_.position();
      const auto hand_over = [&] {
        b.end = Block::kHandOver;
        b.hand_over_at = at;
      };
      if (!in_.more()) {
        if (in_.read_failed()) return hand_over();
        b.end = Block::kEnd;
        return;
      }
      uint64_t v[5];
      bool negative[5];
      if (!in_.read_quick_record(v, negative, 5)) return hand_over();
      // Outside its field's range, a value is for the careful reader to name.
      const bool age_ok = negative[0] ? v[0] == 0 : v[0] <= 4;
      const bool ids_ok =
          !((negative[1] && v[1] != 0) || (negative[2] && v[2] != 0) || (negative[4] && v[4] != 0));
      const bool pow_ok = v[3] <= (negative[3] ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1);
      if (in_.read_failed() || !age_ok || !ids_ok || !pow_ok) return hand_over();
      const int64_t pow = negative[3] ? static_cast<int64_t>(0 - v[3]) : static_cast<int64_t>(v[3]);
      b.records.push_back({0, v[1], v[2], pow, v[4], in_.line(), in_.record_line()});
      b.records.back().age = static_cast<int64_t>(v[0]);
    }
  }

  NumberReader& in_;
  pthread_t thread_{};
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable filled_, emptied_;
  Block blocks_[kBlocks];
  size_t produced_ = 0, consumed_ = 0;
  bool stopping_ = false;
};

// Faults in the agents' arrays a little ahead of the agents being made, on a
// thread of its own: their pages are zeroed there, not on the thread that
// makes the agents. Nothing is written into them, and no more than kAhead
// records past the last agent are touched.
class Prefault {
 public:
  static constexpr uint64_t kAhead = 65536;
  struct Array {
    const char* base;
    size_t each;
  };

  Prefault(std::vector<Array> arrays, uint64_t reserved)
      : arrays_(std::move(arrays)), reserved_(reserved) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{256} << 10);
    running_ = pthread_create(&thread_, &attr, &Prefault::start, this) == 0;
    pthread_attr_destroy(&attr);
  }
  ~Prefault() {
    if (!running_) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    pthread_join(thread_, nullptr);
  }
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;

  // `count` agents are made.
  void made(uint64_t count) {
    {
      std::lock_guard lock(mutex_);
      made_ = count;
    }
    wake_.notify_one();
  }

 private:
  static void* start(void* self) {
    static_cast<Prefault*>(self)->run();
    return nullptr;
  }
  uint64_t target() const { return std::min(made_ + kAhead, reserved_); }
  void run() {
    uint64_t done = 0;
    for (;;) {
      uint64_t to = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || target() > done; });
        if (stopping_) return;
        to = target();
      }
      for (const Array& a : arrays_) prefault(a.base + done * a.each, (to - done) * a.each);
      done = to;
    }
  }

  const std::vector<Array> arrays_;
  const uint64_t reserved_;
  pthread_t thread_{};
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t made_ = 0;
  bool stopping_ = false;
};

// Where each group of a geography file was first listed, by its index in the
// order of insertion (groups are sorted only once the file is read), for the
// warning on a group listed again with other values. The first listing is
// kept; a record repeated exactly says nothing.
class FirstListings {
 public:
  // After map.insert(): notes a new group's listing; for one listed before,
  // warns, naming both lines, when `value` differs from the first listing's.
  template <typename Map>
  void note(const Map& map, uint32_t index, const NumberReader& in, const char* what, uint64_t id,
            const char* value_name, uint64_t value) {
    if (index == listings_.size() && index + 1 == map.size()) {
      listings_.push_back({in.line(), value});
      return;
    }
    const Listing& first = listings_[index];
    if (first.value != value) {
      warn(fmt::cat(in.where(), what, " ", id, " listed again with ", value_name, " ", value,
                    "; the first listing, line ", first.line, " with ", value_name, " ",
                    first.value, ", is kept"));
    }
  }

 private:
  struct Listing {
    uint64_t line, value;
  };
  std::vector<Listing> listings_;
};

}  // namespace

void CreatePopulation::mapCD_SLA_DZ(cd_map_type& census_districts, dz_map_type& destination_zones,
                                    sla_map_type& statistical_local_areas,
                                    const std::string& database_input) {
  {
    NumberReader in(database_input + "SLA.dat");
    in.require();
    FirstListings first;
    while (in.more()) {
      const uint64_t id = in.read_unsigned("SLA identifier");
      const uint64_t second = in.read_unsigned("second value");
      const uint32_t at = statistical_local_areas.insert(StatisticalLocalArea(id));
      first.note(statistical_local_areas, at, in, "SLA", id, "second value", second);
    }
    statistical_local_areas.sortById();
    std::cout << "Created: " << statistical_local_areas.size() << " SLAs." << std::endl;
  }
  {
    NumberReader in(database_input + "CDinSLA.dat");
    in.require();
    FirstListings first;
    while (in.more()) {
      const uint64_t cd = in.read_unsigned("census district");
      const uint64_t sla = in.read_unsigned("SLA");
      const int64_t s = statistical_local_areas.find(sla);
      if (s < 0) fatal(fmt::cat(in.where(), "Unknown SLA: ", sla));
      // The districts' coordinates are not in the input and nothing reads them.
      const uint32_t at =
          census_districts.insert(CensusDistrict(cd, static_cast<uint32_t>(s), 0.0, 0.0));
      first.note(census_districts, at, in, "census district", cd, "SLA", sla);
    }
    census_districts.sortById();
    std::cout << "Created: " << census_districts.size() << " CDs." << std::endl;
  }
  {
    NumberReader in(database_input + "DZinSLA.dat");
    in.require();
    FirstListings first;
    while (in.more()) {
      const uint64_t sla = in.read_unsigned("SLA");
      const uint64_t dz = in.read_unsigned("destination zone");
      const int64_t s = statistical_local_areas.find(sla);
      if (s < 0) fatal(fmt::cat(in.where(), "Unknown SLA: ", sla));
      const uint32_t at = destination_zones.insert(DestinationZone(dz, static_cast<uint32_t>(s)));
      first.note(destination_zones, at, in, "destination zone", dz, "SLA", sla);
    }
    destination_zones.sortById();
    std::cout << "Created: " << destination_zones.size() << " DZs." << std::endl;
  }
}

void CreatePopulation::mapWG_POW(wg_map_type& working_groups, wg_map_type& schools,
                                 dz_map_type& destination_zones, const std::string& database_input) {
  {
    NumberReader in(database_input + "WG.dat");
    in.require();
    // Each record's run of workplaces, by the index of its first new one, for the
    // warning on a workplace in two runs (the first keeps it).
    struct Run {
      uint64_t first_index, line, dz, first, count;
    };
    std::vector<Run> runs;
    const uint64_t available = available_memory();
    while (in.more()) {
      const uint64_t dz = in.read_unsigned("destination zone");
      const uint64_t first = in.read_unsigned("first workplace");
      const uint64_t count = in.read_unsigned("workplace count", kU32);
      const int64_t z = destination_zones.find(dz);
      if (z < 0) fatal(fmt::cat(in.where(), "Unknown DZ: ", dz));
      if (count > 0 && first > std::numeric_limits<uint64_t>::max() - (count - 1)) {
        fatal(fmt::cat(in.where(), "workplaces ", first, " and the ", count - 1,
                       " after it go beyond 18446744073709551615"));
      }
      // Groups are indexed in 32 bits.
      if (working_groups.size() + count > kU32) {
        fatal(fmt::cat(in.where(), "more than 4294967295 workplaces in ", in.path()));
      }
      // Each workplace costs its record, its index entry and a copy while sorted.
      check_memory(in.where(), working_groups.size() + count, "workplaces",
                   2 * sizeof(WorkingGroup) + 48, available);
      const uint64_t before = working_groups.size();
      bool warned = false;
      for (uint64_t k = 0; k < count; ++k) {
        const uint32_t at = working_groups.insert(
            WorkingGroup(first + k, WorkingGroupTypes::Workplace, static_cast<uint32_t>(z)));
        if (at < before && !warned) {
          const Run& other = *(std::upper_bound(runs.begin(), runs.end(), at,
                                                [](uint64_t i, const Run& r) {
                                                  return i < r.first_index;
                                                }) -
                               1);
          // The same record again says nothing.
          if (other.dz == dz && other.first == first && other.count == count) continue;
          warned = true;
          warn(fmt::cat(in.where(), "workplace ", first + k, " is also in the run of line ",
                        other.line, " (", other.count, " from ", other.first,
                        " in destination zone ", other.dz, "), which keeps it"));
        }
      }
      if (working_groups.size() > before) runs.push_back({before, in.line(), dz, first, count});
    }
    working_groups.sortById();
    std::cout << "Created: " << working_groups.size() << " WGs." << std::endl;
  }
  {
    NumberReader in(database_input + "SCHOOLinDZ.dat");
    in.require();
    FirstListings first;
    while (in.more()) {
      const uint64_t school = in.read_unsigned("school");
      const uint64_t dz = in.read_unsigned("destination zone");
      in.read_unsigned("school size", kU32);
      const int64_t z = destination_zones.find(dz);
      if (z < 0) fatal(fmt::cat(in.where(), "Unknown DZ: ", dz));
      const uint32_t at = schools.insert(
          WorkingGroup(school, WorkingGroupTypes::SchoolWhole, static_cast<uint32_t>(z)));
      first.note(schools, at, in, "school", school, "destination zone", dz);
    }
    schools.sortById();
    std::cout << "Created: " << schools.size() << " Schools." << std::endl;
  }
}

void CreatePopulation::readPopulation(agent_map_type& agents, Groups& groups,
                                      Agent::Stores& stores, const std::string& database_input,
                                      const std::string& population_datafile,
                                      const ReadOptions& options) {
  // The agents' accessors read the groups and the records through the thread.
  Agent::use(groups, stores);
  mapCD_SLA_DZ(groups.census_districts, groups.destination_zones, groups.statistical_local_areas,
               database_input);
  mapWG_POW(groups.working_groups, groups.schools, groups.destination_zones, database_input);

  NumberReader in(population_datafile);
  in.require();
  std::cout << "Creating agents..." << std::endl;
  uint64_t reserved = 0;
  auto& households = groups.households;
  auto& clusters = groups.household_clusters;
  {
    // A record takes at least ten characters, so this bounds the count, of
    // households and clusters too; the reservation is address space only until
    // records are written into it, and no reallocation doubles the memory while
    // a large population is read. A bound beyond what the process may use (a
    // sparse file) is not reserved.
    struct stat st {};
    if (::stat(population_datafile.c_str(), &st) == 0 && st.st_size > 0) {
      const size_t bound = static_cast<size_t>(st.st_size) / 10 + 1;
      const uint64_t available = available_memory();
      if (bound <= available / kBytesPerAgent) {
        agents.reserve(bound);
        stores.reserve(bound);
        reserved = bound;
      }
      if (bound <= available / kBytesPerAgentWithGroups) {
        households.items().reserve(bound);
        clusters.items().reserve(bound);
        advise_huge_pages(households.items().data(), bound * sizeof(Household));
        advise_huge_pages(clusters.items().data(), bound * sizeof(HouseholdCluster));
      }
    }
  }
  FirstSeen<hh_map_type> household_ids(households);
  FirstSeen<hc_map_type> cluster_ids(clusters);
  const SortedIds district_ids(groups.census_districts);
  const SortedIds workplace_ids(groups.working_groups);
  const SortedIds school_ids(groups.schools);
  uint64_t counter = 0;
  // Members of a household and of a cluster usually follow one another, so the
  // last ones found are tried before the hash lookup.
  // No identifier is free to mark "none yet": every 64-bit value is valid input.
  bool have_hh = false, have_hc = false;
  uint64_t last_hh_id = 0, last_hc_id = 0;
  uint32_t last_hh = 0, last_hc = 0;
  const auto add = [&](const PopulationRecord& r) {
    const int64_t age = r.age;
    const uint64_t hh_id = r.household;
    const uint64_t hc_id = r.cluster;
    const int64_t pow = r.place_of_work;
    const uint64_t cd_id = r.district;
    const auto where = [&] { return fmt::cat(population_datafile, ":", r.line, ": "); };
    // Line breaks do not end a record: a value missing or extra on a line
    // shifts the records after it, which a refusal then shows.
    const auto spans = [&] {
      return r.first_line == r.line
                 ? std::string()
                 : fmt::cat(" (the record's values begin on line ", r.first_line,
                            ": a value too many or too few there?)");
    };
    if (age < 0 || age > 4) {
      fatal(fmt::cat(where(), "age group ", age, " of record ", counter, " is not 0 to 4", spans()));
    }
    if (counter > kU32) {
      fatal(fmt::cat(where(), "more than 4294967296 records in ", population_datafile));
    }
    // Unreserved storage doubles when it is full: refused before a doubling
    // that the process could not hold.
    if (counter >= reserved && counter >= (uint64_t{1} << 20) && (counter & (counter - 1)) == 0) {
      check_memory(where(), 2 * counter, "agents", kBytesPerAgent);
    }
    Agent& agent = agents.emplace(counter, static_cast<AgeGroup>(age));
    stores.add(static_cast<uint32_t>(counter));

    uint32_t hc = last_hc;
    if (hc_id != last_hc_id || !have_hc) {
      int64_t found = cluster_ids.find(hc_id);
      if (found < 0) {
        const int64_t cd = district_ids.find(cd_id);
        if (cd < 0) fatal(fmt::cat(where(), "Unknown census collection district: ", cd_id, spans()));
        found = cluster_ids.insert(HouseholdCluster(hc_id, static_cast<uint32_t>(cd)));
      }
      hc = static_cast<uint32_t>(found);
      last_hc = hc;
      last_hc_id = hc_id;
      have_hc = true;
    }
    uint32_t hh = last_hh;
    if (hh_id != last_hh_id || !have_hh) {
      int64_t found = household_ids.find(hh_id);
      if (found < 0) {
        const uint32_t sla = groups.census_districts[clusters[hc].getCD()].getSLA();
        found = household_ids.insert(Household(hh_id, hc, sla));
      }
      hh = static_cast<uint32_t>(found);
      last_hh = hh;
      last_hh_id = hh_id;
      have_hh = true;
    }

    if (pow > 0) {
      const int64_t w = workplace_ids.find(static_cast<uint64_t>(pow));
      if (w < 0) fatal(fmt::cat(where(), "Unknown place of work: ", pow, spans()));
      agent.addWG(false, static_cast<uint32_t>(w));
    } else if (pow < 0) {
      const uint64_t school_id = 0 - static_cast<uint64_t>(pow);
      const int64_t s = school_ids.find(school_id);
      if (s < 0) {
        fatal(fmt::cat(where(), "Unknown school: ", school_id, " (out of ", groups.schools.size(),
                      " schools).", spans()));
      }
      agent.addWG(true, static_cast<uint32_t>(s));
    }

    agent.setHH(hh);
    // Membership propagates up the residential chain.
    households[hh].addAgentIdx(counter);
    clusters[households[hh].getHC()].addAgentIdx(counter);
    groups.census_districts[agent.getCDIndex()].addAgentIdx(counter);
    groups.statistical_local_areas[agent.getSLAIndex()].addAgentIdx(counter);
    if (agent.getNumWGs() > 0) {
      WorkingGroup& wg = agent.getWG(0);
      wg.addAgentIdx(counter);
      groups.destination_zones[wg.getDZ()].addAgentIdx(counter);
    }

    if (counter % 1000000 == 0) {
      std::cout << "\rCreated agent: " << counter << std::flush;
    }
    ++counter;
  };
  const auto read_carefully = [&] {
    while (in.more()) {
      PopulationRecord r{};
      r.age = in.read_signed("age group", std::numeric_limits<int16_t>::min(),
                             std::numeric_limits<int16_t>::max());
      r.first_line = in.line();
      r.household = in.read_unsigned("household");
      r.cluster = in.read_unsigned("household cluster");
      r.place_of_work = in.read_signed("place of work", std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max());
      r.district = in.read_unsigned("census district");
      r.line = in.line();
      add(r);
    }
  };
  {
    RecordFeed feed(in);
    // Worth a thread for the large populations only, which have room reserved.
    std::optional<Prefault> prefault;
    if (feed.running() && reserved >= (uint64_t{1} << 22)) {
      prefault.emplace(
          std::vector<Prefault::Array>{
              {reinterpret_cast<const char*>(std::to_address(agents.begin())), sizeof(Agent)},
              {reinterpret_cast<const char*>(stores.hot.data()), sizeof(stores.hot[0])},
              {reinterpret_cast<const char*>(stores.cold.data()), sizeof(stores.cold[0])},
              {reinterpret_cast<const char*>(stores.isolation.data()),
               sizeof(stores.isolation[0])}},
          reserved);
    }
    if (!feed.running()) {
      read_carefully();
    } else {
      for (;;) {
        const RecordFeed::Block& b = feed.next();
        for (const PopulationRecord& r : b.records) add(r);
        if (prefault) prefault->made(counter);
        if (interrupts::pending() != 0) {
          feed.stop();
          interrupts::safe_point();
        }
        if (b.end == RecordFeed::Block::kEnd) break;
        if (b.end == RecordFeed::Block::kHandOver) {
          const NumberReader::Position at = b.hand_over_at;
          feed.stop();
          if (!in.resume(at))
            fatal(fmt::cat("Cannot read ", population_datafile, ": ", std::strerror(errno)));
          read_carefully();
          break;
        }
        feed.release();
      }
    }
  }
  std::cout << std::endl;
  if (counter == 0) fatal(fmt::cat(population_datafile, " holds no agents"));

  buildMemberLists(agents, groups);
  addGradesAndClasses(agents, groups, groups.schools, groups.grades, groups.classes,
                      groups.destination_zones, options);

  for (auto& s : groups.statistical_local_areas) s.computeDensity();
  for (auto& c : groups.census_districts) c.computeDensity();
  for (auto& w : groups.working_groups) w.computeDensity();
  for (auto& w : groups.schools) w.computeDensity();
  for (auto& w : groups.grades) w.computeDensity();
  for (auto& w : groups.classes) w.computeDensity();
  for (auto& h : households) h.finalise();
  number_groups(groups);
  stores.groups.size_for(groups);
  Agent::use(groups, stores);

  std::cout << "Created: " << groups.working_groups.size() << " Working Groups." << std::endl;
  std::cout << "Created: " << groups.schools.size() << " Schools." << std::endl;
  std::cout << "Created: " << groups.grades.size() << " Grades." << std::endl;
  std::cout << "Created: " << groups.classes.size() << " Classes." << std::endl;
  std::cout << "Created: " << households.size() << " Households." << std::endl;
  std::cout << "Created: " << clusters.size() << " Household Clusters." << std::endl;
  std::cout << "Created: " << agents.size() << " Agents." << std::endl;
}

// Counting sort of the agents into their household, SLA and school: one pass,
// member order is file order, as joining order is.
void CreatePopulation::buildMemberLists(agent_map_type& agents, Groups& groups) {
  Groups::MemberLists& store = groups.members;
  auto build = [&](auto& map, std::vector<uint32_t>& flat, auto group_of) {
    uint32_t offset = 0;
    for (auto& g : map) {
      g.members_begin_ = offset;
      offset += static_cast<uint32_t>(g.getMemberCount());
    }
    flat.reserve(offset);
    advise_huge_pages(flat.data(), offset * sizeof(uint32_t));
    flat.assign(offset, 0);
    std::vector<uint32_t> fill(map.size(), 0);
    for (const Agent& a : agents) {
      const int64_t gi = group_of(a);
      if (gi < 0) continue;
      auto& g = map[static_cast<size_t>(gi)];
      flat[g.members_begin_ + fill[static_cast<size_t>(gi)]++] = static_cast<uint32_t>(a.getID());
    }
  };
  build(groups.households, store.household_members,
        [](const Agent& a) { return static_cast<int64_t>(a.getHHIndex()); });
  build(groups.statistical_local_areas, store.sla_members,
        [](const Agent& a) { return static_cast<int64_t>(a.getSLAIndex()); });
  build(groups.schools, store.school_members, [](const Agent& a) {
    return a.getNumWGs() > 0 && a.firstWGIsSchool() ? static_cast<int64_t>(a.getWGIndex(0)) : -1;
  });
}

// The school records are by-products in a shared folder that nothing reads
// back: one that cannot be written is named on standard error and skipped, and
// does not fail the execution (another user's file there would fail every one).
static void skip_record_file(const char* what, const std::string& path, int err) {
  std::cout.flush();
  std::cerr << "Could not " << what << " record file " << path << ": " << std::strerror(err)
            << "; going on without it." << std::endl;
}

// The records are replaced whole (see AtomicFile), so a planted FIFO, link or
// half-written file at their fixed paths is never opened.
static void finish_record_file(AtomicFile& f) {
  if (!f.commit()) skip_record_file(f.failed_step(), f.path(), f.error());
}

void CreatePopulation::addGradesAndClasses(agent_map_type& agents, const Groups& groups,
                                           wg_map_type& schools, wg_map_type& grades,
                                           wg_map_type& classes, dz_map_type& destination_zones,
                                           const ReadOptions& options) {
  std::cout << "Adding grades and classes to schools..." << std::endl;
  uint64_t grade_counter = 0, class_counter = 0;
  // A check of the inputs creates nothing, not even the temporary files.
  std::optional<AtomicFile> grade_file, student_file;
  const bool write = options.write_school_records;
  if (write) {
    grade_file.emplace(shared_record_path(options.school_grade_filename));
    student_file.emplace(shared_record_path(options.school_student_filename));
  }
  std::string grade_line, student_line;
  std::vector<uint32_t> pupils, teachers, grade_classes;

  for (auto& school : schools) {
    const uint32_t dz = school.getDZ();
    pupils.clear();
    teachers.clear();
    for (uint32_t id : school.getAgentIdxs(groups)) {
      (agents[id].isChild() ? pupils : teachers).push_back(id);
    }
    const uint64_t pupils_per_grade =
        static_cast<uint64_t>(std::ceil(static_cast<double>(pupils.size()) / 6.0));
    const uint64_t classes_per_grade =
        static_cast<uint64_t>(std::ceil(static_cast<double>(pupils_per_grade) / N_STUDENTS_PER_CLASS));
    grade_line = fmt::cat(school.getID(), " ");
    student_line = grade_line;
    size_t next_pupil = 0, next_teacher = 0;

    for (uint32_t g = 0; g < N_GRADES; ++g) {
      const uint32_t grade =
          grades.insert(WorkingGroup(grade_counter, WorkingGroupTypes::SchoolGrade, dz));
      grade_classes.clear();
      for (uint64_t c = 0; c < classes_per_grade; ++c) {
        grade_classes.push_back(
            classes.insert(WorkingGroup(class_counter, WorkingGroupTypes::SchoolClass, dz)));
        ++class_counter;
      }
      fmt::append(grade_line, static_cast<uint64_t>(classes_per_grade));
      grade_line += ' ';

      auto place = [&](uint32_t id, uint32_t cls) {
        grades[grade].addAgentIdx(id);
        destination_zones[dz].addAgentIdx(id);
        classes[cls].addAgentIdx(id);
        destination_zones[dz].addAgentIdx(id);
        agents[id].addSchoolWG(grade);
        agents[id].addSchoolWG(cls);
      };
      uint64_t placed = 0;
      while (placed < pupils_per_grade && next_pupil < pupils.size()) {
        place(pupils[next_pupil++], grade_classes[placed % grade_classes.size()]);
        ++placed;
      }
      fmt::append(student_line, placed);
      student_line += ' ';
      for (uint32_t cls : grade_classes) {
        for (uint32_t t = 0; t < N_TEACHERS_PER_CLASS && next_teacher < teachers.size(); ++t) {
          place(teachers[next_teacher++], cls);
        }
      }
      ++grade_counter;
    }
    grade_line += '\n';
    student_line += '\n';
    if (write) {
      grade_file->write(grade_line);
      student_file->write(student_line);
    }
  }
  if (write) {
    finish_record_file(*grade_file);
    finish_record_file(*student_file);
  }
}
