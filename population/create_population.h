#pragma once
// Builds the synthetic population once, before the first run: geography,
// workplaces and schools, the agents with their households and clusters, grades
// and classes, and every group's density scaling.

#include <cstdint>
#include <string>

#include "model/agent.h"
#include "model/statistical_areas.h"

// What the caller asks of a read beyond the population: where the records of the
// schools' grades and students go, shared with other processes, or none at all.
struct ReadOptions {
  std::string school_grade_filename = "/tmp/SchoolGrades.dat";
  std::string school_student_filename = "/tmp/SchoolStudents.dat";
  // Off for a check of the inputs, which creates nothing.
  bool write_school_records = true;
};

class CreatePopulation {
 public:
  static constexpr uint32_t N_GRADES = 6;
  static constexpr uint32_t N_TEACHERS_PER_CLASS = 3;
  static constexpr double N_STUDENTS_PER_CLASS = 25.5;

  static void mapCD_SLA_DZ(cd_map_type& census_districts, dz_map_type& destination_zones,
                           sla_map_type& statistical_local_areas, const std::string& database_input);
  static void mapWG_POW(wg_map_type& working_groups, wg_map_type& schools,
                        dz_map_type& destination_zones, const std::string& database_input);
  // Into `stores` the agents' records, which it binds to this thread with the groups.
  static void readPopulation(agent_map_type& agents, Groups& groups, Agent::Stores& stores,
                             const std::string& database_input,
                             const std::string& population_datafile, const ReadOptions& options);
  static void addGradesAndClasses(agent_map_type& agents, const Groups& groups,
                                  wg_map_type& schools, wg_map_type& grades, wg_map_type& classes,
                                  dz_map_type& destination_zones, const ReadOptions& options);

 private:
  static void buildMemberLists(agent_map_type& agents, Groups& groups);
};
