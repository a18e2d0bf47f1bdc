#pragma once
// Run parameters: one value with compiled-in defaults, overridden at start-up by
// the options that set the model (-p, -t) and the three parameter files, and the
// one table that describes every parameter.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/efficacies.h"

// The run parameters: built once, from the table's defaults, the options and
// then the files, and read-only afterwards. A default-constructed value holds
// every default.
struct Parameters {
  Parameters();

  // Command line.
  double p_trans;
  double trans_scaler;

  // The fields below as the values passed whole (base/efficacies.h), made
  // afresh from them on each call.
  InfectiousnessEfficacy infectiousness() const { return {VEi_1, VEi_2, AVEi}; }
  DiseaseEfficacy disease() const { return {VEd_1, VEd_2, AVEd}; }
  AntiviralOffer antiviral_offer() const { return {TAP, GTAP, Response_delay}; }

  // General parameter file.
  double incubation_period_mu;
  double incubation_period_sig;
  double recovery_period_hi;
  double recovery_period_low;
  double latent_period;
  double adult_symptomatic_fraction;
  double child_symptomatic_fraction;
  double asymptomatic_infectivity;
  double Detection;
  double Detection_asymp;

  // Pharmaceutical parameter file.
  bool pharm_intervention;
  int n_vac_pre_epidemic_1;
  int n_vac_per_week_1;
  int n_vac_pre_epidemic_2;
  int n_vac_per_week_2;
  double p_vac_65_and_over;
  double p_vac_18_to_64;
  double p_vac_children;
  double VEs_1, VEi_1, VEd_1;
  double VEs_2, VEi_2, VEd_2;
  double AVEs, AVEi, AVEd;
  double GTAP;
  double TAP;
  int Response_delay;
  std::vector<uint32_t> vac_SLAs;
  int vac_SLA_bool;  // 1 once the file has a vac_SLAs line
  std::vector<uint32_t> AV_SLAs;
  // Whether a list line named any identifier: a list filled with every SLA
  // otherwise means what no list means.
  bool vac_SLAs_named, AV_SLAs_named;

  // Intervention parameter file.
  bool SD_intervention;
  int n_detected_SD_trigger;
  double compliance_rate_SD;
  int duration_SD;
  double FoI_SD_community, FoI_SD_work, FoI_SD_home;
  bool School_closure;
  int n_detected_SC_trigger;
  int duration_SC;
  double FoI_SC_community, FoI_SC_work, FoI_SC_home;
  double p_parent_stays_home;
  bool CI_intervention;
  double compliance_rate_CI;
  double FoI_CI_community, FoI_CI_work, FoI_CI_home;
  bool HQ_intervention;
  double compliance_rate_HQ;
  int duration_HQ;
  double FoI_HQ_community, FoI_HQ_work, FoI_HQ_home;
  // Restores the weekend daytime pass that adds home and community contributions
  // a second time before the night's draws, for results made that way.
  bool weekend_daytime_contributions;
};

// Where a parameter is set: an option of the command line, or one of the three
// parameter files (in the order they are read).
enum class ParameterSource { Option, General, Pharmaceutical, Intervention };

// How a value is checked: a file's value outside its range draws a warning once
// stored, an option's is refused.
enum class Range { Any, Probability, NonNegative };

// One run parameter: where it is set, the field it sets, its default and how
// the settings record names it. The table of these drives the defaults, the
// readers (the option parser's too), the files epiregion-synth writes, run.json,
// config.dat and the --check list.
struct ParameterEntry {
  using Field = std::variant<double Parameters::*, int Parameters::*, bool Parameters::*,
                             std::vector<uint32_t> Parameters::*>;
  ParameterSource source;
  // In its file, with the colon; for an option, its letter ("-p").
  const char* key;
  // The field's name, as run.json gives it: under "settings" for an option,
  // under "parameters" otherwise.
  const char* name;
  Field field;
  double default_value;  // an SLA list's default is empty: every SLA
  Range range;
  // The settings record's label; for an SLA list, what it restricts.
  const char* label;
  // Its line in config.dat, a layout kept as it was first written; 0: none.
  int config_line = 0;
  // Read and recorded as written, but the model takes its whole part (days).
  bool whole_part = false;

  bool is_option() const { return source == ParameterSource::Option; }
  bool is_list() const;
  // The kind of value: "float", "int", "bool" (a switch) or "list" (of SLAs).
  const char* kind() const;
  std::string value_text(const Parameters& p) const;  // as --check and the scenario files write it
  std::string default_text() const;                   // "" for a list
};

// Every run parameter: the options', then each file's together, in file order.
std::span<const ParameterEntry> parameter_table();
// The entry of the option with this letter, or nullptr.
const ParameterEntry* option_parameter(char letter);
// A parameter file with every key at its default, as epiregion-synth writes it.
std::string default_parameter_file_text(ParameterSource file);
// "option", "general", "pharmaceutical" or "intervention".
const char* source_name(ParameterSource source);
// "any", "probability" or "non-negative".
const char* range_name(Range range);
// The table for other programs (--parameters): a header, then one line a
// parameter, its source, key, kind, default and range separated by tabs; the
// kind is "whole" for a float of which the model takes the whole part.
std::string parameter_table_text();

// The readers of one file each: every key the file sets overrides p's value.
void parse_Parameters(Parameters& p, const std::string& Parameter_input_fname);
// The SLA identifiers of the region, in its order: the SLA lists name only these,
// and a list left out means all of them.
using SlaIdentifiers = std::vector<uint64_t>;

void parse_pharm_intervention_params(Parameters& p, const std::string& pharm_input_fname,
                                     const SlaIdentifiers& slas);
void parse_SD_intervention_inputs(Parameters& p, const std::string& SD_interv_fname);

// Which parameter files were named on the command line (-P, -V, -q).
struct NamedFiles {
  bool general = false, pharm = false, sd = false;
};

// Looks for the three files under the input directory, reads those that exist in
// the order general, pharmaceutical, intervention over `given` (the defaults and
// the options), and prints a
// message for each missing one; a missing file that was named, or a directory,
// draws a warning. Every line a reader cannot take as meant draws a warning
// "PATH:LINE: ..."; nan, infinity and numbers beyond their type end the process.
Parameters read_parameter_files(const std::string& database_input,
                                const std::string& Parameter_input_fname,
                                const std::string& Pharm_intervention_input_fname,
                                const std::string& SD_intervention_input_fname,
                                const SlaIdentifiers& slas, const NamedFiles& named = {},
                                const Parameters& given = {});

// Ends the process with one line on standard error when the disease parameters
// cannot be drawn from: recovery bounds outside the int range or in the wrong
// order, a spread of the incubation period that is not positive, or a latent
// period that is negative or too long for its field.
void check_parameters(const Parameters& p);

// "key: value" of every parameter whose value is not its compiled-in default.
std::vector<std::string> parameters_differing_from_defaults(const Parameters& p);

// The execution's figures config.dat records beside the parameters.
struct SettingsRecordValues {
  uint64_t population;
  uint32_t n_days;
  uint32_t n_runs;
};
// The text of config.dat: the table's entries at their lines, with the headings.
std::string settings_record_text(const Parameters& p, const SettingsRecordValues& v);
// Writes config.dat; returns false (and the program goes on) when it cannot be written.
bool write_settings_record(const std::string& path, const Parameters& p,
                           const SettingsRecordValues& v);

std::string disease_parameter_block(const Parameters& p);
std::string pharmaceutical_parameter_block(const Parameters& p);
std::string social_distancing_parameter_block(const Parameters& p);
