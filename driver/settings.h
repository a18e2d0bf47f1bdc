#pragma once
// Command-line settings, the start banner, the choice of seeding strategy and the
// results folder.

#include <cstdint>
#include <optional>
#include <string>

#include "base/parameters.h"
#include "model/enums.h"

// The most worker threads --threads takes.
inline constexpr int32_t kMaxThreads = 1024;
// Longest --name label: it becomes part of a folder name.
inline constexpr size_t kMaxNameLength = 64;

struct Settings {
  // The parameters the options set (-p, -t), the others at their defaults: the
  // parameter files are read over them.
  Parameters parameters;
  uint32_t n_runs = 1;
  uint32_t n_days = 180;
  uint32_t n_slas_to_infect = 1;
  double p_agents_to_infect_in_sla = -1.0;
  double p_pop_to_infect = -1.0;
  std::string current_dir;
  std::string database_output;
  std::string database_input;
  std::string SD_intervention_input_fname = "SD_intervention_input.dat";
  std::string Pharm_intervention_input_fname = "pharm_intervention_input.dat";
  std::string Parameter_input_fname = "Parameter_input.dat";
  std::string pop_fname;
  std::string base_dir;
  bool reuse_seed = true;  // seeds from loaded_seed.dat
  // Chosen from the seeding options once they are parsed.
  SeedType seed_type = SeedTypes::Airport;
  // Options that steer the execution rather than the model.
  bool strict = false;
  bool check = false;
  bool help = false;
  bool version = false;
  bool list_parameters = false;  // --parameters
  bool quiet = false;     // the short log
  bool progress = false;  // a progress line on standard error
  uint32_t threads = 1;   // runs simulated at once
  std::string name;       // --name: the scenario's label, "" when not given
  bool transmissions = false;  // --transmissions: each run's transmissions.csv
  // Parameter files named with -P, -V and -q: one that is missing draws a warning.
  bool named_general = false, named_pharm = false, named_sd = false;
  std::string ignored_arguments;  // the arguments that are not options, blank-separated

  // Defaults that depend on the working directory.
  void set_directories(const std::string& working_dir);
};

// Parses the options into s (which holds the defaults); returns the one-line
// message to print on an unrecognised option, a missing value or a value that
// is refused, before any setting from that option is changed.
std::optional<std::string> try_parse_arguments(int argc, char** argv, Settings& s);
// As above; a refusal ends the process with status 1. Turns warnings into errors
// under --strict and warns about arguments that are not options.
void parse_arguments(int argc, char** argv, Settings& s);

// The --help text: one line per option with its default.
std::string usage_text();
std::string version_text();

std::string start_banner(const Settings& s);
SeedType choose_seed_type(double p_pop_to_infect, double p_agents_to_infect_in_sla);
// The population label part of the folder name ("" when the file name has no capital L).
std::string population_label(const std::string& pop_fname);
std::string results_folder_name(const Settings& s, SeedType type, const std::string& time_stamp);
// Local time as "%Y-%m-%d_%H-%M-%S".
std::string time_stamp_now();
// The local time in a strftime format.
std::string local_time_now(const char* format);
int makeDir(const std::string& dir);
// A directory option without its trailing "/" that names an existing folder is
// that folder; any other text stays a prefix of the file names.
std::string as_folder(const std::string& path);
