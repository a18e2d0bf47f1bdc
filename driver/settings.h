#pragma once
// Command-line settings, the start banner, the choice of seeding strategy and the
// results folder.

#include <cstdint>
#include <optional>
#include <string>

#include "model/enums.h"

extern bool reuse_seed;
extern SeedType seed_type;
// --quiet: only the banner, the folder, a line per run and the end on standard
// output; --progress: the progress line even when standard error is no terminal.
extern bool quiet_log, show_progress;

struct Settings {
  double p_trans = 0.08;
  double trans_scaler = 2.75;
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

  // Defaults that depend on the working directory.
  void set_directories(const std::string& working_dir);
};

// Parses the options; on a numeric value that has no leading number or does not
// fit, returns the one-line message to print instead of changing the setting.
std::optional<std::string> try_parse_arguments(int argc, char** argv, double& p_trans, double& trans_scaler,
                                               uint32_t& n_runs, uint32_t& n_days, uint32_t& n_seeded_slas,
                                               double& p_seeded_agents, double& p_pop_seeded,
                                               std::string& database_output, std::string& database_input,
                                               bool& reuse_seed, std::string& SD_intervention_input_fname,
                                               std::string& Pharm_intervention_input_fname,
                                               std::string& Parameter_input_fname);

// As above; a bad value ends the process with status 1.
void parse_arguments(int argc, char** argv, double& p_trans, double& trans_scaler, uint32_t& n_runs,
                     uint32_t& n_days, uint32_t& n_seeded_slas, double& p_seeded_agents,
                     double& p_pop_seeded, std::string& database_output, std::string& database_input,
                     bool& reuse_seed, std::string& SD_intervention_input_fname,
                     std::string& Pharm_intervention_input_fname, std::string& Parameter_input_fname);

std::string start_banner(const Settings& s);
SeedType choose_seed_type(double p_pop_to_infect, double p_agents_to_infect_in_sla);
// The population label part of the folder name ("" when the file name has no capital L).
std::string population_label(const std::string& pop_fname);
std::string results_folder_name(const Settings& s, SeedType type, const std::string& time_stamp);
// Local time as "%Y-%m-%d_%H-%M-%S".
std::string time_stamp_now();
int makeDir(const std::string& dir);
