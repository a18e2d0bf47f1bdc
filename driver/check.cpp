/*
 * Tests a start's settings and input files before any run, ending the process through fatal() at
 * the first problem. refuse_before_start looks only at what is cheap to test, and
 * check_output_folder judges the output path separately. check_inputs calls the first, then loads
 * the whole region into local stores, repeats the SLA test on the loaded count and prints a
 * summary. The order matters: airport seeding and the parameter reader both need the groups that
 * the population reader fills.
 */
#include "driver/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/format.h"
#include "base/parameters.h"
#include "driver/seeds.h"
#include "model/agent.h"
#include "population/create_population.h"
#include "population/number_reader.h"
#include "seeding/epidemic.h"

namespace {

// Whether the readers of a start will open the file, without opening a named
// pipe: that would let its writer go on before the real reader is there.
void require_readable(const std::string& path) {
  struct stat st {};
  int err = 0;
  // stat() follows links, so a link is judged by what it points to. errno is copied at once,
  // before another call can change it.
  if (::stat(path.c_str(), &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    // A read-only open() of a folder succeeds, so a folder has to be refused by its type.
    err = EISDIR;
  } else if (S_ISFIFO(st.st_mode)) {
    if (::access(path.c_str(), R_OK) != 0) err = errno;
  } else {
    // O_NONBLOCK keeps the open from waiting on what is neither a folder nor a pipe, such as a
    // device.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      err = errno;
    } else {
      ::close(fd);
    }
  }
  if (err != 0) fatal(fmt::cat("Cannot read ", path, ": ", std::strerror(err)));
}

// The records of the geography's SLA file, as the population reader counts
// them; a named pipe is left to that reader, which alone may take what it holds.
std::optional<uint64_t> count_slas(const std::string& database_input) {
  const std::string path = database_input + "SLA.dat";
  struct stat st {};
  // No value means "not known yet", not zero: the caller then skips its early test, and
  // check_inputs decides once the population is loaded.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  NumberReader in(path);
  uint64_t n = 0;
  // Each record is two numbers, read only to step over them: a file holding 7 1 8 1 9 1 counts as
  // 3.
  while (in.more()) {
    in.read_unsigned("SLA identifier");
    in.read_unsigned("second value");
    ++n;
  }
  return n;
}

void refuse_too_many_slas(const Settings& s, uint64_t n_slas) {
  // Asking for every SLA is allowed: with 4 in the region, 4 passes and 5 ends the process. Other
  // seed types ignore n_slas_to_infect.
  if (s.seed_type == SeedTypes::NumberOfSLAs && s.n_slas_to_infect > n_slas) {
    fatal(fmt::cat("Cannot seed ", s.n_slas_to_infect, " SLAs: the region has only ", n_slas,
                   " SLAs."));
  }
}

}  // namespace

void refuse_before_start(const Settings& s, SeedFiles& seeds) {
  const struct {
    bool named;
    const char* folder;
    const std::string& name;
  } parameter_files[] = {
      {s.named_general, "Parameter_input/", s.Parameter_input_fname},
      {s.named_pharm, "Pharm_intervention_input/", s.Pharm_intervention_input_fname},
      {s.named_sd, "SD_intervention_input/", s.SD_intervention_input_fname},
  };
  // A parameter file that was not named on the command line is passed over here, even if it is
  // missing.
  for (const auto& f : parameter_files) {
    if (f.named) require_readable(fmt::cat(s.database_input, f.folder, f.name));
  }
  // In the order the population reader opens them.
  for (const char* name : {"SLA.dat", "CDinSLA.dat", "DZinSLA.dat", "WG.dat", "SCHOOLinDZ.dat"})
    require_readable(s.database_input + name);
  // Used as given, without the database_input prefix that the other input files get.
  require_readable(s.pop_fname);
  if (s.seed_type == SeedTypes::Airport)
    require_readable(s.database_input + Epidemic::seeded_sla_fname);
  seeds.read(s.database_input, s.reuse_seed, s.n_runs);
  if (s.seed_type == SeedTypes::NumberOfSLAs) {
    if (const auto n = count_slas(s.database_input)) refuse_too_many_slas(s, *n);
  }
  // The value is a fraction, not a percentage: 1.0 seeds everyone and passes, 1.5 is refused.
  if (s.seed_type == SeedTypes::PopulationRandom && s.p_pop_to_infect > 1.0) {
    fatal(fmt::cat("Proportion of agents to infect (", s.p_pop_to_infect,
                   ") greater than 100%. Exiting."));
  }
}

bool check_output_folder(const Settings& s) {
  const std::string& out = s.database_output;
  // Plain concatenation serves both forms: "out/" gives "out/results/", while "out/a" gives
  // "out/aresults/". An empty setting counts as a prefix and gives "results/" in the working
  // directory.
  const std::string results = out + "results/";
  // In the prefix form results/ belongs to the name typed, and is not made.
  const bool folder = !out.empty() && out.back() == '/';
  const auto refuse = [](const std::string& path, int err) {
    fatal(fmt::cat("Cannot write results into ", path, ": ", std::strerror(err)));
  };
  // 0 when the path is a folder, or why not.
  const auto not_a_folder = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  };
  // Tested before results/, because a missing outer folder would also give ENOENT below and pass
  // for a results/ that can simply be made.
  if (folder) {
    if (const int err = not_a_folder(out)) refuse(out, err);
  }
  const int err = not_a_folder(results);
  if (err == 0) return false;
  // Only a missing results/ in the folder form gets past this line. A plain file of that name
  // gives ENOTDIR and is refused, as is any missing folder in the prefix form.
  if (err != ENOENT || !folder) refuse(results, err);
  return true;
}

int check_inputs(Settings& s) {
  SeedFiles seed_files;
  refuse_before_start(s, seed_files);
  const std::vector<uint32_t>& seeds = seed_files.seeds();

  // The thread is left on no world: these are gone once the check ends.
  struct Unbind {
    // Locals are destroyed in reverse order, so this runs after the stores, groups and agents
    // declared below are gone, and also when an exception leaves the function.
    ~Unbind() { Agent::unbind(); }
  } unbind;
  agent_map_type agents;
  Groups groups;
  Agent::Stores stores;
  // School records are switched off because a check must leave no files behind.
  CreatePopulation::readPopulation(agents, groups, stores, s.database_input, s.pop_fname,
                                   ReadOptions{.write_school_records = false});
  const auto& slas = groups.statistical_local_areas;
  Epidemic seeding;
  if (s.seed_type == SeedTypes::Airport) seeding.init_airport_seeded_slas(s.database_input, groups);
  // Repeated with the loaded count, which also covers an SLA.dat that came through a pipe and
  // could not be counted earlier.
  refuse_too_many_slas(s, slas.size());
  const Parameters p = read_parameter_files(
      s.database_input, s.Parameter_input_fname, s.Pharm_intervention_input_fname,
      s.SD_intervention_input_fname, sla_identifiers(slas),
      {s.named_general, s.named_pharm, s.named_sd}, s.parameters);
  check_parameters(p);

  uint64_t by_age[5] = {0, 0, 0, 0, 0};
  // The age group is used directly as an index, so it must lie in 0 to 4; an agent of group 2 is
  // counted under "19-29".
  for (const Agent& a : agents) ++by_age[a.getAgeGroup()];
  // The summary is gathered in one string and printed at the end, so a refused input leaves no
  // partial summary.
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
  // Taken last, so that warnings raised by the readers above are included.
  out += fmt::cat("warnings: ", warnings_so_far().size(), "\n");
  for (const auto& line : warnings_so_far()) out += fmt::cat("  ", line, "\n");
  std::cout << out << std::flush;
  return 0;
}
