/*
 * Carries out a dry run of a start: it checks the results folder, then reads seeds, population,
 * airports and parameters in turn, and stops through fatal() at the first input that will not do.
 * The stages lean on one another, as the SLAs from the population are needed both for the seeding
 * checks and for reading the parameters. The summary is put together and printed only once all of
 * them have passed, so a refused input leaves no half summary.
 */
#include "driver/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "base/errors.h"
#include "base/format.h"
#include "base/parameters.h"
#include "driver/seeds.h"
#include "model/agent.h"
#include "population/create_population.h"
#include "seeding/epidemic.h"

int check_inputs(Settings& s) {
  // A start creates its results folder there before reading anything.
  const std::string results = s.database_output + "results/";
  struct stat st {};
  int err = 0;
  // errno is copied at once, before building the message can change it. A path that exists but is
  // not a directory sets no errno, so ENOTDIR is supplied by hand.
  if (::stat(results.c_str(), &st) != 0) {
    err = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
  } else if (::access(results.c_str(), W_OK) != 0) {
    err = errno;
  }
  if (err != 0)
    fatal(fmt::cat("Cannot create a results folder in ", results, ": ", std::strerror(err)));

  // The seeds first, as a start reads them before the population.
  std::vector<uint32_t> seeds;
  if (s.reuse_seed) {
    bool opened = false;
    seeds = read_seed_file(s.database_input + "loaded_seed.dat", opened);
    if (!opened) std::cout << "File loaded_seed.dat does not exist." << std::endl;
    // The second test matters when n_runs is 0, where an empty list would pass the first. With 3
    // runs, 2 seeds are refused and 5 accepted.
    if (seeds.size() < s.n_runs || seeds.empty()) {
      fatal(fmt::cat("Seed file ", s.database_input, "loaded_seed.dat holds ", seeds.size(),
                     " seeds, but ", s.n_runs, " runs were asked for."));
    }
  }

  agent_map_type agents;
  Groups groups;
  // School records are switched off because a check must leave nothing behind.
  CreatePopulation::readPopulation(agents, groups, s.database_input, s.pop_fname,
                                   ReadOptions{.write_school_records = false});
  const auto& slas = groups.statistical_local_areas;
  Epidemic seeding;
  if (s.seed_type == SeedTypes::Airport) seeding.init_airport_seeded_slas(s.database_input, slas);
  // Seeding every SLA is allowed; asking for 11 out of 10 is not.
  if (s.seed_type == SeedTypes::NumberOfSLAs && s.n_slas_to_infect > slas.size()) {
    fatal(fmt::cat("Cannot seed ", s.n_slas_to_infect, " SLAs: the region has only ", slas.size(),
                   " SLAs."));
  }
  // The value is a fraction, so 1.0 means everybody and still passes.
  if (s.seed_type == SeedTypes::PopulationRandom && s.p_pop_to_infect > 1.0) {
    fatal(fmt::cat("Proportion of agents to infect (", s.p_pop_to_infect,
                   ") greater than 100%. Exiting."));
  }
  const Parameters p =
      read_parameter_files(s.database_input, s.Parameter_input_fname,
                           s.Pharm_intervention_input_fname, s.SD_intervention_input_fname,
                           sla_identifiers(slas), {s.named_general, s.named_pharm, s.named_sd});
  check_parameters(p);

  uint64_t by_age[5] = {0, 0, 0, 0, 0};
  // getAgeGroup() must give 0 to 4, as it indexes by_age directly.
  for (const Agent& a : agents) ++by_age[a.getAgeGroup()];
  std::string out = fmt::cat("\nRegion in ", s.database_input, "\n");
  out += fmt::cat("agents: ", agents.size(), "\n");
  const char* const ages[] = {"0-4", "5-18", "19-29", "30-64", "65+"};
  for (int g = 0; g < 5; ++g)
    out += fmt::cat("  age group ", g, " (", ages[g], "): ", by_age[g], "\n");
  out += fmt::cat("households: ", groups.households.size(), "\n");
  out += fmt::cat("household clusters: ", groups.household_clusters.size(), "\n");
  out += fmt::cat("census districts: ", groups.census_districts.size(), "\n");
  out += fmt::cat("SLAs: ", slas.size(), "\n");
  out += fmt::cat("destination zones: ", groups.destination_zones.size(), "\n");
  out += fmt::cat("workplaces: ", groups.working_groups.size(), "\n");
  out += fmt::cat("schools: ", groups.schools.size(), " with ", groups.grades.size(),
                  " grades and ", groups.classes.size(), " classes\n");
  // Airports are read for airport seeding only, so other seed types get a line saying so instead
  // of a count of zero.
  if (s.seed_type == SeedTypes::Airport) {
    out += fmt::cat("airports: ", seeding.n_commuters_to_airport_agents_.size(), "\n");
    for (const auto& [passengers, catchment] : seeding.n_commuters_to_airport_agents_) {
      out += fmt::cat("  ", passengers, " passengers a day, catchment of ", catchment.size(),
                      " agents\n");
    }
  } else {
    out += "airports: not read (seeding does not go through airports)\n";
  }
  if (s.reuse_seed) {
    out += fmt::cat("seeds: ", seeds.size(), " in loaded_seed.dat for ", s.n_runs, " runs\n");
  } else {
    out += fmt::cat("seeds: from the clock for ", s.n_runs, " runs\n");
  }
  const auto changed = parameters_differing_from_defaults(p);
  out += fmt::cat("parameters that differ from their defaults: ", changed.size(), "\n");
  for (const auto& line : changed) out += fmt::cat("  ", line, "\n");
  // Listed last, so that warnings raised by the reads above are included.
  out += fmt::cat("warnings: ", warnings_so_far().size(), "\n");
  for (const auto& line : warnings_so_far()) out += fmt::cat("  ", line, "\n");
  std::cout << out << std::flush;
  return 0;
}
