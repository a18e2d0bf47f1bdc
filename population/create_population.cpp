#include "population/create_population.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <limits>
#include <optional>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/memory.h"
#include "population/number_reader.h"

namespace {

constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
// An agent with one run's records and its share of the group lists.
constexpr uint64_t kBytesPerAgent = 128;

}  // namespace

void CreatePopulation::mapCD_SLA_DZ(cd_map_type& census_districts, dz_map_type& destination_zones,
                                    sla_map_type& statistical_local_areas,
                                    const std::string& database_input) {
  {
    NumberReader in(database_input + "SLA.dat");
    in.require();
    while (in.more()) {
      const uint64_t id = in.read_unsigned("SLA identifier");
      in.read_unsigned("second value");
      statistical_local_areas.insert(StatisticalLocalArea(id));
    }
    statistical_local_areas.sortById();
    std::cout << "Created: " << statistical_local_areas.size() << " SLAs." << std::endl;
  }
  {
    NumberReader in(database_input + "CDinSLA.dat");
    in.require();
    while (in.more()) {
      const uint64_t cd = in.read_unsigned("census district");
      const uint64_t sla = in.read_unsigned("SLA");
      const int64_t s = statistical_local_areas.find(sla);
      if (s < 0) fatal(fmt::cat("Unknown SLA: ", sla));
      // The districts' coordinates are not in the input and nothing reads them.
      census_districts.insert(CensusDistrict(cd, static_cast<uint32_t>(s), 0.0, 0.0));
    }
    census_districts.sortById();
    std::cout << "Created: " << census_districts.size() << " CDs." << std::endl;
  }
  {
    NumberReader in(database_input + "DZinSLA.dat");
    in.require();
    while (in.more()) {
      const uint64_t sla = in.read_unsigned("SLA");
      const uint64_t dz = in.read_unsigned("destination zone");
      const int64_t s = statistical_local_areas.find(sla);
      if (s < 0) fatal(fmt::cat("Unknown SLA: ", sla));
      destination_zones.insert(DestinationZone(dz, static_cast<uint32_t>(s)));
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
    while (in.more()) {
      const uint64_t dz = in.read_unsigned("destination zone");
      const uint64_t first = in.read_unsigned("first workplace");
      const uint64_t count = in.read_unsigned("workplace count", kU32);
      const int64_t z = destination_zones.find(dz);
      if (z < 0) fatal(fmt::cat("Unknown DZ:", dz, " (line:", 84, ")"));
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
                   2 * sizeof(WorkingGroup) + 48);
      for (uint64_t k = 0; k < count; ++k) {
        working_groups.insert(
            WorkingGroup(first + k, WorkingGroupTypes::Workplace, static_cast<uint32_t>(z)));
      }
    }
    working_groups.sortById();
    std::cout << "Created: " << working_groups.size() << " WGs." << std::endl;
  }
  {
    NumberReader in(database_input + "SCHOOLinDZ.dat");
    in.require();
    while (in.more()) {
      const uint64_t school = in.read_unsigned("school");
      const uint64_t dz = in.read_unsigned("destination zone");
      in.read_unsigned("school size", kU32);
      const int64_t z = destination_zones.find(dz);
      if (z < 0) fatal(fmt::cat("Unknown DZ:", dz, " (line:", 109, ")"));
      schools.insert(WorkingGroup(school, WorkingGroupTypes::SchoolWhole, static_cast<uint32_t>(z)));
    }
    schools.sortById();
    std::cout << "Created: " << schools.size() << " Schools." << std::endl;
  }
}

void CreatePopulation::readPopulation(agent_map_type& agents, Groups& groups,
                                      const std::string& database_input,
                                      const std::string& population_datafile) {
  Agent::groups_ = &groups;
  mapCD_SLA_DZ(groups.census_districts, groups.destination_zones, groups.statistical_local_areas,
               database_input);
  mapWG_POW(groups.working_groups, groups.schools, groups.destination_zones, database_input);

  NumberReader in(population_datafile);
  in.require();
  std::cout << "Creating agents..." << std::endl;
  uint64_t reserved = 0;
  {
    // A record takes at least ten characters, so this bounds the count; the
    // reservation is address space only until agents are written into it, and
    // no reallocation doubles the memory while a large population is read. A
    // bound beyond what the process may use (a sparse file) is not reserved.
    struct stat st {};
    if (::stat(population_datafile.c_str(), &st) == 0 && st.st_size > 0) {
      const size_t bound = static_cast<size_t>(st.st_size) / 10 + 1;
      if (bound <= available_memory() / kBytesPerAgent) {
        agents.reserve(bound);
        Agent::reserveCold(bound);
        reserved = bound;
      }
    }
  }

  auto& households = groups.households;
  auto& clusters = groups.household_clusters;
  uint64_t counter = 0;
  // Members of a household and of a cluster usually follow one another, so the
  // last ones found are tried before the hash lookup.
  // No identifier is free to mark "none yet": every 64-bit value is valid input.
  bool have_hh = false, have_hc = false;
  uint64_t last_hh_id = 0, last_hc_id = 0;
  uint32_t last_hh = 0, last_hc = 0;
  while (in.more()) {
    const int64_t age = in.read_signed("age group", std::numeric_limits<int16_t>::min(),
                                       std::numeric_limits<int16_t>::max());
    const uint64_t hh_id = in.read_unsigned("household");
    const uint64_t hc_id = in.read_unsigned("household cluster");
    const int64_t pow = in.read_signed("place of work", std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max());
    const uint64_t cd_id = in.read_unsigned("census district");
    if (age < 0 || age > 4) {
      fatal(fmt::cat(in.where(), "age group ", age, " of record ", counter, " is not 0 to 4"));
    }
    if (counter > kU32) {
      fatal(fmt::cat(in.where(), "more than 4294967296 records in ", population_datafile));
    }
    // Unreserved storage doubles when it is full: refused before a doubling
    // that the process could not hold.
    if (counter >= reserved && counter >= (uint64_t{1} << 20) && (counter & (counter - 1)) == 0) {
      check_memory(in.where(), 2 * counter, "agents", kBytesPerAgent);
    }
    Agent& agent = agents.emplace(counter, static_cast<AgeGroup>(age));

    uint32_t hc = last_hc;
    if (hc_id != last_hc_id || !have_hc) {
      int64_t found = clusters.find(hc_id);
      if (found < 0) {
        const int64_t cd = groups.census_districts.find(cd_id);
        if (cd < 0) fatal(fmt::cat("Unknown census collection district: ", cd_id));
        found = clusters.insert(HouseholdCluster(hc_id, static_cast<uint32_t>(cd)));
      }
      hc = static_cast<uint32_t>(found);
      last_hc = hc;
      last_hc_id = hc_id;
      have_hc = true;
    }
    uint32_t hh = last_hh;
    if (hh_id != last_hh_id || !have_hh) {
      int64_t found = households.find(hh_id);
      if (found < 0) {
        const uint32_t sla = groups.census_districts[clusters[hc].getCD()].getSLA();
        found = households.insert(Household(hh_id, hc, sla));
      }
      hh = static_cast<uint32_t>(found);
      last_hh = hh;
      last_hh_id = hh_id;
      have_hh = true;
    }

    if (pow > 0) {
      const int64_t w = groups.working_groups.find(static_cast<uint64_t>(pow));
      if (w < 0) fatal(fmt::cat("Unknown place of work: ", pow));
      agent.addWG(false, static_cast<uint32_t>(w));
    } else if (pow < 0) {
      const uint64_t school_id = 0 - static_cast<uint64_t>(pow);
      const int64_t s = groups.schools.find(school_id);
      if (s < 0) {
        fatal(fmt::cat("Unknown school: ", school_id, " (out of ", groups.schools.size(),
                      " schools)."));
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
  }
  std::cout << std::endl;
  if (counter == 0) fatal(fmt::cat(population_datafile, " holds no agents"));
  households.dropIndex();
  clusters.dropIndex();

  buildMemberLists(agents, groups);
  addGradesAndClasses(agents, groups.schools, groups.grades, groups.classes, groups.destination_zones);

  for (auto& s : groups.statistical_local_areas) s.computeDensity();
  for (auto& c : groups.census_districts) c.computeDensity();
  for (auto& w : groups.working_groups) w.computeDensity();
  for (auto& w : groups.schools) w.computeDensity();
  for (auto& w : groups.grades) w.computeDensity();
  for (auto& w : groups.classes) w.computeDensity();
  for (auto& h : households) h.finalise();
  number_groups(groups);
  Agent::stores().groups.size_for(groups);
  Agent::use(groups, Agent::stores());
  Household::cacheRates();
  HouseholdCluster::cacheRates();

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
  Household::member_store_ = &store.household_members;
  StatisticalLocalArea::member_store_ = &store.sla_members;
  WorkingGroup::member_store_ = &store.school_members;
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

void CreatePopulation::addGradesAndClasses(agent_map_type& agents, wg_map_type& schools,
                                           wg_map_type& grades, wg_map_type& classes,
                                           dz_map_type& destination_zones) {
  std::cout << "Adding grades and classes to schools..." << std::endl;
  uint64_t grade_counter = 0, class_counter = 0;
  // A check of the inputs creates nothing, not even the temporary files.
  std::optional<AtomicFile> grade_file, student_file;
  if (write_school_records) {
    grade_file.emplace(shared_record_path(school_grade_filename));
    student_file.emplace(shared_record_path(school_student_filename));
  }
  std::string grade_line, student_line;
  std::vector<uint32_t> pupils, teachers, grade_classes;

  for (auto& school : schools) {
    const uint32_t dz = school.getDZ();
    pupils.clear();
    teachers.clear();
    for (uint32_t id : school.getAgentIdxs()) {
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
    if (write_school_records) {
      grade_file->write(grade_line);
      student_file->write(student_line);
    }
  }
  if (write_school_records) {
    finish_record_file(*grade_file);
    finish_record_file(*student_file);
  }
}
