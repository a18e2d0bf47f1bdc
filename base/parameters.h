#pragma once
// Run parameters: process-wide, compiled-in defaults, overridden once at start-up
// by the three parameter files, read-only afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

// General parameter file.
extern double incubation_period_mu;
extern double incubation_period_sig;
extern double recovery_period_hi;
extern double recovery_period_low;
extern double latent_period;
extern double adult_symptomatic_fraction;
extern double child_symptomatic_fraction;
extern double asymptomatic_infectivity;
extern double Detection;
extern double Detection_asymp;

// Pharmaceutical parameter file.
extern bool pharm_intervention;
extern int n_vac_pre_epidemic_1;
extern int n_vac_per_week_1;
extern int n_vac_pre_epidemic_2;
extern int n_vac_per_week_2;
extern double p_vac_65_and_over;
extern double p_vac_18_to_64;
extern double p_vac_children;
extern double VEs_1, VEi_1, VEd_1;
extern double VEs_2, VEi_2, VEd_2;
extern double AVEs, AVEi, AVEd;
extern double GTAP;
extern double TAP;
extern int Response_delay;
extern std::vector<uint32_t> vac_SLAs;
extern int vac_SLA_bool;
extern std::vector<uint32_t> AV_SLAs;

// Intervention parameter file.
extern bool SD_intervention;
extern int n_detected_SD_trigger;
extern double compliance_rate_SD;
extern int duration_SD;
extern double FoI_SD_community, FoI_SD_work, FoI_SD_home;
extern bool School_closure;
extern int n_detected_SC_trigger;
extern int duration_SC;
extern double FoI_SC_community, FoI_SC_work, FoI_SC_home;
extern double p_parent_stays_home;
extern bool CI_intervention;
extern double compliance_rate_CI;
extern double FoI_CI_community, FoI_CI_work, FoI_CI_home;
extern bool HQ_intervention;
extern double compliance_rate_HQ;
extern int duration_HQ;
extern double FoI_HQ_community, FoI_HQ_work, FoI_HQ_home;

// The three parameter files, in the order they are read.
enum class ParameterFile { General, Pharmaceutical, Intervention };

// How a value is checked after it is stored; outside its range it draws a warning.
enum class Range { Any, Probability, NonNegative };

// One run parameter: where it is read, the variable it sets, its default and how
// the settings record names it. The table of these drives the defaults, the
// readers, the files epiregion-synth writes, run.json and the --check list.
struct ParameterEntry {
  ParameterFile file;
  const char* key;   // in its file, with the colon
  const char* name;  // the variable's name, as run.json gives it
  std::variant<double*, int*, bool*, std::vector<uint32_t>*> variable;
  double default_value;  // an SLA list's default is empty: every SLA
  Range range;
  // The settings record's label; for an SLA list, what it restricts.
  const char* label;

  bool is_list() const;
  std::string value_text() const;    // as --check and the scenario files write it
  std::string default_text() const;  // "" for a list
};

// Every run parameter, each file's together, in file order.
std::span<const ParameterEntry> parameter_table();
// The entry of a variable of the table.
const ParameterEntry& parameter(const void* variable);
// A parameter file with every key at its default, as epiregion-synth writes it.
std::string default_parameter_file_text(ParameterFile file);

// Restores every run parameter to its compiled-in default.
void reset_parameters_to_defaults();

void parse_Parameters(const std::string& Parameter_input_fname);
// The SLA identifiers of the region, in its order: the SLA lists name only these,
// and a list left out means all of them.
using SlaIdentifiers = std::vector<uint64_t>;

void parse_pharm_intervention_params(const std::string& pharm_input_fname,
                                     const SlaIdentifiers& slas);
void parse_SD_intervention_inputs(const std::string& SD_interv_fname);

// Which parameter files were named on the command line (-P, -V, -q).
struct NamedFiles {
  bool general = false, pharm = false, sd = false;
};

// Looks for the three files under the input directory, reads those that exist in
// the order general, pharmaceutical, intervention, and prints a message for each
// missing one; a missing file that was named, or a directory, draws a warning.
// Every line a reader cannot take as meant draws a warning "PATH:LINE: ...";
// nan, infinity and numbers beyond their type end the process.
void read_parameter_files(const std::string& database_input,
                          const std::string& Parameter_input_fname,
                          const std::string& Pharm_intervention_input_fname,
                          const std::string& SD_intervention_input_fname,
                          const SlaIdentifiers& slas, const NamedFiles& named = {});

// Ends the process with one line on standard error when the disease parameters
// cannot be drawn from: recovery bounds outside the int range or in the wrong
// order, a spread of the incubation period that is not positive, or a latent
// period that is negative or too long for its field.
void check_parameters();

// "key: value" of every parameter whose value is not its compiled-in default.
std::vector<std::string> parameters_differing_from_defaults();

struct SettingsRecordValues {
  double p_trans;
  double trans_scaler;
  uint64_t population;
  uint32_t n_days;
  uint32_t n_runs;
};
// The text of config.dat.
std::string settings_record_text(const SettingsRecordValues& v);
// Writes config.dat; returns false (and the program goes on) when it cannot be written.
bool write_settings_record(const std::string& path, const SettingsRecordValues& v);

std::string disease_parameter_block();
std::string pharmaceutical_parameter_block();
std::string social_distancing_parameter_block();
