/*
 * Holds the model's parameters as globals, fills them and turns them back into text. Defaults are
 * set during static initialisation; read_parameter_files() then overwrites those that a file
 * names, through one table per file that maps each key to a small reading function, and
 * check_parameters() refuses disease values out of range. The text functions read the same globals
 * at the moment of the call, so they belong after the reading. Reading only overwrites or appends,
 * so a second, independent reading needs reset_parameters_to_defaults() first.
 */
#include "driver/parameters.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "driver/errors.h"
#include "driver/format.h"
#include "driver/output_files.h"

// None of the numbers here has an initialiser: they are zero until defaults_set runs the reset. A
// static initialiser elsewhere may run before that and still see zeros.
double incubation_period_mu, incubation_period_sig, recovery_period_hi, recovery_period_low,
    latent_period, adult_symptomatic_fraction, child_symptomatic_fraction, asymptomatic_infectivity,
    Detection, Detection_asymp;

bool pharm_intervention;
int n_vac_pre_epidemic_1, n_vac_per_week_1, n_vac_pre_epidemic_2, n_vac_per_week_2;
double p_vac_65_and_over, p_vac_18_to_64, p_vac_children;
double VEs_1, VEi_1, VEd_1, VEs_2, VEi_2, VEd_2, AVEs, AVEi, AVEd, GTAP, TAP;
int Response_delay;
// Both lists must stay declared above defaults_set: initialisation within a source file follows
// the order of declaration, and the reset clears them.
std::vector<uint32_t> vac_SLAs;
// Tells a list given in the file from one filled in by default, since vac_SLAs looks the same in
// both cases once it holds every SLA.
int vac_SLA_bool;
std::vector<uint32_t> AV_SLAs;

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

// Assigns every parameter, so that nothing from an earlier reading survives. A new parameter needs
// a line here as well as its definition and its table entry, or it starts at zero and keeps its
// old value across a reset.
void reset_parameters_to_defaults() {
  incubation_period_mu = 1.644;
  incubation_period_sig = 0.363;
  recovery_period_hi = 10.0;
  recovery_period_low = 5.0;
  latent_period = 0.0;
  adult_symptomatic_fraction = 0.67;
  child_symptomatic_fraction = 0.134;
  asymptomatic_infectivity = 0.3;
  Detection = 1.0;
  Detection_asymp = 0.2;

  pharm_intervention = true;
  n_vac_pre_epidemic_1 = 5000000;
  n_vac_per_week_1 = 0;
  n_vac_pre_epidemic_2 = 10000000;
  n_vac_per_week_2 = 0;
  // These three start between 1 and 100, unlike the efficacies below, which are fractions of 1.
  p_vac_65_and_over = 100.0;
  p_vac_18_to_64 = 10.0;
  p_vac_children = 1.0;
  // The three efficacies of a vaccine share a default only; each has its own key and can be set
  // apart from the others.
  VEs_1 = VEi_1 = VEd_1 = 0.68;
  VEs_2 = VEi_2 = VEd_2 = 0.386;
  AVEs = 0.3;
  AVEi = 0.62;
  AVEd = 0.6;
  GTAP = 0.0;
  TAP = 0.0;
  Response_delay = 14;
  // Empty stands for "not given". parse_pharm_intervention_params() later replaces an empty list
  // with all SLAs, which cannot be done here because the region is not known yet.
  vac_SLAs.clear();
  vac_SLA_bool = 0;
  AV_SLAs.clear();

  SD_intervention = true;
  n_detected_SD_trigger = 1000;
  compliance_rate_SD = 0.5;
  duration_SD = 14;
  FoI_SD_community = 0.1;
  FoI_SD_work = 0.25;
  FoI_SD_home = 1.0;
  School_closure = false;
  n_detected_SC_trigger = 1000;
  duration_SC = 14;
  FoI_SC_community = 0.1;
  FoI_SC_work = 0.25;
  FoI_SC_home = 1.0;
  p_parent_stays_home = 0.25;
  CI_intervention = false;
  compliance_rate_CI = 0.7;
  FoI_CI_community = 0.25;
  FoI_CI_work = 0.25;
  FoI_CI_home = 1.0;
  HQ_intervention = false;
  compliance_rate_HQ = 0.7;
  duration_HQ = 14;
  FoI_HQ_community = 0.25;
  FoI_HQ_work = 0.25;
  FoI_HQ_home = 2.0;
}

namespace {

// Defaults are in force from program start.
const bool defaults_set = (reset_parameters_to_defaults(), true);

// A value is read as the stream reads it: a word that does not begin with a
// number gives 0, a missing word leaves the parameter unchanged.
void read_value(std::istringstream& words, double& p) { words >> p; }
// Reading stops at the first character that cannot belong to an int, so "14.7" gives 14 and the
// rest of the word is ignored.
void read_value(std::istringstream& words, int& p) { words >> p; }
// Goes through an int because a stream reads a bool only from 0 or 1. Here any non-zero number
// switches on, so "2" is true, while the word "true" gives 0 and switches off.
void read_value(std::istringstream& words, bool& p) {
  // Starts from the current value, so that a key with nothing after it keeps the setting.
  int v = p ? 1 : 0;
  words >> v;
  p = v != 0;
}

// Ties the first word of a line to the function that reads the rest of it. The colon is part of
// the key, so "TAP: 0.5" matches but "TAP : 0.5" does not.
struct Key {
  const char* key;
  void (*read)(std::istringstream&);
};

// The parameter is a template argument, which gives each global its own function with one common
// signature, so that a plain function pointer fits in the table. This works only for objects with
// static storage, as the globals are. The type of P picks the read_value() overload.
template <auto& P>
void reader(std::istringstream& words) {
  read_value(words, P);
}

// Whole words are compared, so "Detection:" and "Detection_asymp:" cannot be mistaken for each
// other, and the order of the entries does not matter.
constexpr Key general_keys[] = {
    {"incubation_period_mu:", reader<incubation_period_mu>},
    {"incubation_period_sig:", reader<incubation_period_sig>},
    {"recovery_period_hi:", reader<recovery_period_hi>},
    {"recovery_period_low:", reader<recovery_period_low>},
    {"latent_period:", reader<latent_period>},
    {"adult_symptomatic_fraction:", reader<adult_symptomatic_fraction>},
    {"child_symptomatic_fraction:", reader<child_symptomatic_fraction>},
    {"asymptomatic_infectivity:", reader<asymptomatic_infectivity>},
    {"Detection:", reader<Detection>},
    {"Detection_asymp:", reader<Detection_asymp>},
};

// Takes IDs up to the end of the line or the first word that is not a number: "101 102 x 103" adds
// 101 and 102. It appends, so a key given on two lines joins both lists, and duplicates are kept.
void read_sla_list(std::istringstream& words, std::vector<uint32_t>& list) {
  uint64_t id = 0;
  while (words >> id) list.push_back(static_cast<uint32_t>(id));
}

// Some keys differ from the variable they fill: "Intervention_delay:" sets Response_delay, and
// "Pharm_intervention:" has a capital letter that the variable lacks. The spelling in the table is
// what an input file must use.
constexpr Key pharm_keys[] = {
    {"Pharm_intervention:", reader<pharm_intervention>},
    {"n_vac_pre_epidemic_1:", reader<n_vac_pre_epidemic_1>},
    {"n_vac_per_week_1:", reader<n_vac_per_week_1>},
    {"n_vac_pre_epidemic_2:", reader<n_vac_pre_epidemic_2>},
    {"n_vac_per_week_2:", reader<n_vac_per_week_2>},
    {"p_vac_65_and_over:", reader<p_vac_65_and_over>},
    {"p_vac_18_to_64:", reader<p_vac_18_to_64>},
    {"p_vac_children:", reader<p_vac_children>},
    {"VEs_1:", reader<VEs_1>},
    {"VEi_1:", reader<VEi_1>},
    {"VEd_1:", reader<VEd_1>},
    {"VEs_2:", reader<VEs_2>},
    {"VEi_2:", reader<VEi_2>},
    {"VEd_2:", reader<VEd_2>},
    {"AVEs:", reader<AVEs>},
    {"AVEi:", reader<AVEi>},
    {"AVEd:", reader<AVEd>},
    {"GTAP:", reader<GTAP>},
    {"TAP:", reader<TAP>},
    {"Intervention_delay:", reader<Response_delay>},
    {"vac_SLAs:",
     [](std::istringstream& w) {
       // Set as soon as the key appears, even with no IDs after it. In that case the list stays
       // empty and is filled with all SLAs, but the flag remains 1.
       vac_SLA_bool = 1;
       read_sla_list(w, vac_SLAs);
     }},
    {"AV_SLAs:", [](std::istringstream& w) { read_sla_list(w, AV_SLAs); }},
};

// Serves four measures from one file: social distancing, school closure, case isolation and home
// quarantine. Each has its own switch, so factors may be given for a measure that is off.
constexpr Key sd_keys[] = {
    {"SD_intervention:", reader<SD_intervention>},
    {"n_detected_SD_trigger:", reader<n_detected_SD_trigger>},
    {"compliance_rate_SD:", reader<compliance_rate_SD>},
    {"duration_SD:", reader<duration_SD>},
    {"FoI_SD_community:", reader<FoI_SD_community>},
    {"FoI_SD_work:", reader<FoI_SD_work>},
    {"FoI_SD_home:", reader<FoI_SD_home>},
    {"School_closure:", reader<School_closure>},
    {"n_detected_SC_trigger:", reader<n_detected_SC_trigger>},
    {"duration_SC:", reader<duration_SC>},
    {"FoI_SC_community:", reader<FoI_SC_community>},
    {"FoI_SC_work:", reader<FoI_SC_work>},
    {"FoI_SC_home:", reader<FoI_SC_home>},
    {"p_parent_stays_home:", reader<p_parent_stays_home>},
    {"CI_intervention:", reader<CI_intervention>},
    {"compliance_rate_CI:", reader<compliance_rate_CI>},
    {"FoI_CI_community:", reader<FoI_CI_community>},
    {"FoI_CI_work:", reader<FoI_CI_work>},
    {"FoI_CI_home:", reader<FoI_CI_home>},
    {"HQ_intervention:", reader<HQ_intervention>},
    {"compliance_rate_HQ:", reader<compliance_rate_HQ>},
    {"duration_HQ:", reader<duration_HQ>},
    {"FoI_HQ_community:", reader<FoI_HQ_community>},
    {"FoI_HQ_work:", reader<FoI_HQ_work>},
    {"FoI_HQ_home:", reader<FoI_HQ_home>},
};

// The table's length is deduced from the array, so entries can be added without changing a count
// anywhere. Lines are handled in file order, and for a single-valued key given twice the later
// line wins.
template <size_t N>
void read_file(const std::string& path, const Key (&keys)[N]) {
  // A file that does not open yields no lines and changes nothing. No message comes from here,
  // which is why read_parameter_files() tests each file beforehand.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // A fresh stream for each line keeps a failed read from spoiling the lines after it.
    std::istringstream words(line);
    std::string key;
    words >> key;
    for (const Key& k : keys) {
      // Upper and lower case count. A blank line or an unknown key matches no entry and is skipped
      // without a message, so a misspelt key leaves its parameter at the value it had.
      if (key == k.key) {
        // A single-valued reader takes one value and leaves the rest of the line unread, so text
        // after the number does no harm.
        k.read(words);
        break;
      }
    }
  }
}

// Leaves a list that has entries alone, so IDs named in the file are a restriction to just those
// SLAs. With an empty sla_map the list stays empty.
void fill_all_slas(std::vector<uint32_t>& list, const sla_map_type& sla_map) {
  if (!list.empty()) return;
  for (const auto& s : sla_map) list.push_back(static_cast<uint32_t>(s.getID()));
}

// The stream is a temporary and closes again before the function returns.
bool can_open(const std::string& path) { return std::ifstream(path).is_open(); }

}  // namespace

void parse_Parameters(const std::string& Parameter_input_fname) {
  read_file(Parameter_input_fname, general_keys);
}

// The file is read before the lists are filled. The other way round, the IDs named in the file
// would be appended to a full list and restrict nothing. For the same reason a second call needs a
// reset in between, since the first one leaves both lists filled.
void parse_pharm_intervention_params(const std::string& pharm_input_fname, const sla_map_type& sla_map) {
  read_file(pharm_input_fname, pharm_keys);
  fill_all_slas(vac_SLAs, sla_map);
  fill_all_slas(AV_SLAs, sla_map);
}

void parse_SD_intervention_inputs(const std::string& SD_interv_fname) { read_file(SD_interv_fname, sd_keys); }

// The three files are independent, and one that cannot be opened is reported on standard output
// without ending the program. The SLA map must be complete before the call, as the default lists
// are copied from it.
void read_parameter_files(const std::string& database_input, const std::string& Parameter_input_fname,
                          const std::string& Pharm_intervention_input_fname,
                          const std::string& SD_intervention_input_fname, const sla_map_type& sla_map) {
  const std::string general = database_input + "Parameter_input/" + Parameter_input_fname;
  if (can_open(general)) {
    parse_Parameters(general);
  } else {
    std::cout << "Parameter input file named: " << general << " does not exist, using default parameters"
              << std::endl;
  }
  const std::string pharm = database_input + "Pharm_intervention_input/" + Pharm_intervention_input_fname;
  // The lists are filled inside the parse, so without this file they stay as they were, empty
  // after a reset.
  if (can_open(pharm)) {
    parse_pharm_intervention_params(pharm, sla_map);
  } else {
    std::cout << "File intervention_input.dat does not exist." << std::endl;
  }
  const std::string sd = database_input + "SD_intervention_input/" + SD_intervention_input_fname;
  if (can_open(sd)) {
    parse_SD_intervention_inputs(sd);
  } else {
    std::cout << "File SD_intervention_input.dat named: " << sd
              << " does not exist, using default parameters" << std::endl;
  }
}

// Ends the program through fatal() at the first disease value out of range, so it has to run after
// the files are read and before the values are used. The range of the recovery periods is tested
// first because the comparison after it converts them to int, which is undefined for a value that
// does not fit.
void check_parameters() {
  using fmt::cat;
  // Both bounds are exact as doubles. NaN fails the comparisons and so counts as not fitting.
  const auto fits_int = [](double v) { return v >= -2147483648.0 && v < 2147483648.0; };
  if (!fits_int(recovery_period_low) || !fits_int(recovery_period_hi)) {
    fatal(cat("Invalid disease parameters: recovery_period_low (", recovery_period_low,
              ") and recovery_period_hi (", recovery_period_hi, ") must lie between -2147483648 and 2147483647."));
  }
  // Compared as whole days, after the fraction is cut off: a low of 5.9 with a high of 5.2 passes
  // as 5 and 5, while 6.0 with 5.9 is refused as 6 and 5. Equal bounds are allowed.
  if (static_cast<int>(recovery_period_low) > static_cast<int>(recovery_period_hi)) {
    fatal(cat("Invalid disease parameters: recovery_period_low (", recovery_period_low,
              ") is above recovery_period_hi (", recovery_period_hi, ")."));
  }
  // Negated so that NaN is refused along with zero and negative values.
  if (!(incubation_period_sig > 0.0)) {
    fatal(cat("Invalid disease parameters: incubation_period_sig (", incubation_period_sig,
              ") must be above 0."));
  }
  // Zero is allowed and is the default. The upper limit keeps the value within int once its
  // fraction is cut off, and NaN is refused here too.
  if (!(latent_period >= 0.0 && latent_period < 2147483648.0)) {
    fatal(cat("Invalid disease parameters: latent_period (", latent_period,
              ") must lie between 0 and 2147483647 days."));
  }
}

namespace {

// Prints switches as the digits that the "[0=no, 1=yes]" labels speak of.
int sw(bool b) { return b ? 1 : 0; }

// Lines 44 to 75 of the settings record; the console block differs in two places.
std::vector<std::string> intervention_lines(bool console) {
  using fmt::cat;
  // Built anew on each call from the current globals. This part has 17 lines and the one below 15,
  // which makes the 32 lines of the record; adding or removing one moves all that follow it.
  std::vector<std::string> l = {
      "",
      "----Social Distancing for COV19----",
      cat("Social distancing on? [0=no, 1=yes]: ", sw(SD_intervention)),
      cat("cumulative attack rate threshold: ", n_detected_SD_trigger),
      cat("SD compliance rate: ", compliance_rate_SD),
      cat("duration of social distancing: ", duration_SD),
      cat("Factor of social distancing for FoI in community: ", FoI_SD_community),
      cat("Factor of social distancing for FoI at work and school: ", FoI_SD_work),
      cat("Factor of social distancing for FoI at home: ", FoI_SD_home),
      "",
      console ? "---School Closure for COV19---" : "---School closure for COV19---",
      cat("School closure on? [0=no, 1=yes]: ", sw(School_closure)),
      cat("cumulative attack rate threshold: ", n_detected_SC_trigger),
      cat("duration of school closure: ", duration_SC),
      cat("Factor of school closure for FoI in community: ", FoI_SC_community),
      cat("Factor of school closure for FoI at work and school: ", FoI_SC_work),
      cat("Factor of school closure for FoI at home: ", FoI_SC_home),
  };
  // Falls between the school closure and case isolation parts, which is why the list is built in
  // two pieces. Only the console gets this line, 33 in all, so the record keeps its line numbers.
  if (console) l.push_back(cat("Chance that a parent stays home (per student): ", p_parent_stays_home));
  const std::vector<std::string> rest = {
      "",
      "----Case Isolation for COV19----",
      cat("Case Isolation on? [0=no, 1=yes]: ", sw(CI_intervention)),
      cat("CI compliance rate: ", compliance_rate_CI),
      cat("Factor of case isolation for FoI in community: ", FoI_CI_community),
      cat("Factor of case isolation for FoI at work and school: ", FoI_CI_work),
      cat("Factor of case isolation for FoI at home: ", FoI_CI_home),
      "",
      "----Home Quarantine for COV19----",
      cat("Home Quarantine on? [0=no, 1=yes]: ", sw(HQ_intervention)),
      cat("HQ compliance rate: ", compliance_rate_HQ),
      cat("Quarantine duration (days): ", duration_HQ),
      cat("Factor of home quarantine for FoI in community: ", FoI_HQ_community),
      cat("Factor of home quarantine for FoI at work and school: ", FoI_HQ_work),
      cat("Factor of home quarantine for FoI at home: ", FoI_HQ_home),
  };
  l.insert(l.end(), rest.begin(), rest.end());
  return l;
}

}  // namespace

// Combines the values passed in v, which are not among the globals here, with the parameters in
// force, and returns the text without writing it.
std::string settings_record_text(const SettingsRecordValues& v) {
  using fmt::cat;
  std::vector<std::string> l = {
      "",
      "-----general parameters-----",
      cat("transmission probability: ", v.p_trans),
      cat("transmission scalar (scales R0): ", v.trans_scaler),
      cat("population: ", v.population),
      cat("number of days: ", v.n_days),
      cat("number of runs: ", v.n_runs),
      cat("illness detection probability (per ill individual, per day): ", Detection),
      cat("pre and asymptomatic detection probability (i.e., from testing): ", Detection_asymp),
      "",
      "-----disease parameters-----",
      cat("incubation period mu: ", incubation_period_mu),
      cat("incubation period sigma: ", incubation_period_sig),
      cat("days from end of incubation to recovery (upper bound): ", recovery_period_hi),
      cat("days from end of incubation to recovery (lower bound): ", recovery_period_low),
      cat("adult symptomatic fraction: ", adult_symptomatic_fraction),
      cat("child symptomatic fraction: ", child_symptomatic_fraction),
      cat("asymptomatic infectivity factor: ", asymptomatic_infectivity),
      "",
      "-----antiviral intervention parameters-----",
      cat("pharmaceutical intervention (or pre-vac) on? [0=no, 1=yes]: ", sw(pharm_intervention)),
      cat("GTAP coverage: ", GTAP),
      cat("TAP coverage: ", TAP),
      cat("antiviral efficacy for susceptibility: ", AVEs),
      cat("antiviral efficacy for infectiousness: ", AVEi),
      cat("antiviral efficacy for disease (symptom expression): ", AVEd),
      cat("logistical delay time: ", Response_delay),
      "",
      "-----vaccine parameters-----",
      cat("pharmaceutical intervention (or pre-vac) on? [0=no, 1=yes]: ", sw(pharm_intervention)),
      cat("number of people pre-vaccinated (priority vaccine): ", n_vac_pre_epidemic_1),
      cat("number of people vaccinated per week (priority vaccine): ", n_vac_per_week_1),
      cat("number of people pre-vaccinated (general vaccine): ", n_vac_pre_epidemic_2),
      cat("number of people vaccinated per week (general vaccine): ", n_vac_per_week_2),
      cat("probability of vaccination given Age 65+: ", p_vac_65_and_over),
      cat("probability of vaccination given Age 18-64: ", p_vac_18_to_64),
      cat("probability of vaccination given Age under 18: ", p_vac_children),
      cat("vaccine efficacy for susceptibility (priority vaccine): ", VEs_1),
      cat("vaccine efficacy for infectiousness (priority vaccine): ", VEi_1),
      cat("vaccine efficacy for disease (symptom expression, priority vaccine): ", VEd_1),
      cat("vaccine efficacy for susceptibility (general vaccine): ", VEs_2),
      cat("vaccine efficacy for infectiousness (general vaccine): ", VEi_2),
      cat("vaccine efficacy for disease (symptom expression, general vaccine): ", VEd_2),
  };
  // Asks for the record's wording, without the line on parents staying home.
  const auto tail = intervention_lines(false);
  l.insert(l.end(), tail.begin(), tail.end());
  std::string out;
  // Every line gets its newline, the last one too, and the empty first entry makes the text begin
  // with a blank line.
  for (const auto& line : l) {
    out += line;
    out += '\n';
  }
  return out;
}

// Returns false when the file could not be written, leaving it to the caller to act on that. The
// state is asked for last, after both the write and the close.
bool write_settings_record(const std::string& path, const SettingsRecordValues& v) {
  OutFile out(path);
  out.write(settings_record_text(v));
  out.close();
  return out.ok();
}

// Returns the text for the caller to print. The labels mostly match those of the settings record,
// but the latent period is shown here as well.
std::string disease_parameter_block() {
  using fmt::cat;
  return cat("\n=== disease parameters ===\n", "incubation period mu: ", incubation_period_mu, "\n",
             "incubation period sigma: ", incubation_period_sig, "\n",
             "days from end of incubation to recovery (upper bound): ", recovery_period_hi, "\n",
             "days from end of incubation to recovery (lower bound): ", recovery_period_low, "\n",
             "latent period, time between infection and onset of infectiousness (days): ", latent_period,
             "\n", "adult symptomatic fraction: ", adult_symptomatic_fraction, "\n",
             "child symptomatic fraction: ", child_symptomatic_fraction, "\n",
             "asymptomatic infectivity factor: ", asymptomatic_infectivity, "\n",
             "illness detection probability (per ill individual, per day): ", Detection, "\n",
             "pre and asymptomatic detection probability (i.e., from testing): ", Detection_asymp, "\n",
             "\n");
}

// Each label brings its own newline in front, so a new entry needs one too, and only the last
// value is followed by a newline. The names in brackets are those used as keys in the input file,
// which is why Response_delay appears as Intervention_delay.
std::string pharmaceutical_parameter_block() {
  using fmt::cat;
  return cat("\n==Pharmaceutical Intervention parameters==", "\nIntervention update version: 09.01.2021",
             "\nVaccination:", "\n\tNumber of people pre-vaccinated (priority): ", n_vac_pre_epidemic_1,
             "\n\tNumber of people vaccinated per week (priority): ", n_vac_per_week_1,
             "\n\tNumber of people pre-vaccinated (general): ", n_vac_pre_epidemic_2,
             "\n\tNumber of people vaccinated per week (general): ", n_vac_per_week_2,
             "\n\tproportion of vaccines to 65+ agegroup: ", p_vac_65_and_over,
             "\n\tproportion of vaccines to 18 to 64 agegroups: ", p_vac_18_to_64,
             "\n\tproportion of vaccines to under 18 agegroups: ", p_vac_children,
             "\n\tVaccine efficacy for susceptibility, priority (VEs_1): ", VEs_1,
             "\n\tVaccine efficacy for infectiousness, priority (VEi_1): ", VEi_1,
             "\n\tVaccine efficacy for disease, priority (VEd_1): ", VEd_1,
             "\n\tVaccine efficacy for susceptibility, general (VEs_2): ", VEs_2,
             "\n\tVaccine efficacy for infectiousness, general (VEi_2): ", VEi_2,
             "\n\tVaccine efficacy for disease, general (VEd_2): ", VEd_2, "\nTargeted Antivirals:",
             "\n\tProportion of Targeted anti-viral prophylaxis, (TAP): ", TAP,
             "\n\tProportion of Geographically TAP, (GTAP): ", GTAP,
             "\n\tIntervention response delay in days, (Intervention_delay): ", Response_delay,
             "\n\tAnti-viral efficacy for susceptibility, (AVEs): ", AVEs,
             "\n\tAnti-viral efficacy for infectiousness, (AVEi): ", AVEi,
             "\n\tAnti-viral efficacy for illness, (AVEd): ", AVEd, "\n");
}

// Shares its lines with the settings record, so a change of wording in intervention_lines() shows
// up in both.
std::string social_distancing_parameter_block() {
  std::string out = "\n==Social Distancing Intervention Parameters==\nIntervention update version: 06.12.2020";
  for (const auto& line : intervention_lines(true)) {
    // The newline goes before each line because the heading above ends without one. The first line
    // of the list is empty, which leaves a blank line under the heading.
    out += '\n';
    out += line;
  }
  out += '\n';
  return out;
}
