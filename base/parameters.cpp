#include "base/parameters.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <span>
#include <sstream>
#include <type_traits>
#include <variant>

#include "base/errors.h"
#include "base/format.h"
#include "base/out_file.h"

double incubation_period_mu, incubation_period_sig, recovery_period_hi, recovery_period_low,
    latent_period, adult_symptomatic_fraction, child_symptomatic_fraction, asymptomatic_infectivity,
    Detection, Detection_asymp;

bool pharm_intervention;
int n_vac_pre_epidemic_1, n_vac_per_week_1, n_vac_pre_epidemic_2, n_vac_per_week_2;
double p_vac_65_and_over, p_vac_18_to_64, p_vac_children;
double VEs_1, VEi_1, VEd_1, VEs_2, VEi_2, VEd_2, AVEs, AVEi, AVEd, GTAP, TAP;
int Response_delay;
std::vector<uint32_t> vac_SLAs;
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

namespace {

constexpr Range P = Range::Probability;
constexpr Range N = Range::NonNegative;
constexpr auto G = ParameterFile::General;
constexpr auto V = ParameterFile::Pharmaceutical;
constexpr auto Q = ParameterFile::Intervention;

// Every run parameter, in the order of its file. Negative triggers are documented
// as never firing, so they are no mistake.
const ParameterEntry kTable[] = {
    {G, "incubation_period_mu:", "incubation_period_mu", &incubation_period_mu, 1.644, Range::Any,
     "incubation period mu: "},
    {G, "incubation_period_sig:", "incubation_period_sig", &incubation_period_sig, 0.363,
     Range::Any, "incubation period sigma: "},
    {G, "recovery_period_hi:", "recovery_period_hi", &recovery_period_hi, 10.0, N,
     "days from end of incubation to recovery (upper bound): "},
    {G, "recovery_period_low:", "recovery_period_low", &recovery_period_low, 5.0, N,
     "days from end of incubation to recovery (lower bound): "},
    {G, "latent_period:", "latent_period", &latent_period, 0.0, N,
     "latent period, time between infection and onset of infectiousness (days): "},
    {G, "adult_symptomatic_fraction:", "adult_symptomatic_fraction", &adult_symptomatic_fraction,
     0.67, P, "adult symptomatic fraction: "},
    {G, "child_symptomatic_fraction:", "child_symptomatic_fraction", &child_symptomatic_fraction,
     0.134, P, "child symptomatic fraction: "},
    {G, "asymptomatic_infectivity:", "asymptomatic_infectivity", &asymptomatic_infectivity, 0.3, N,
     "asymptomatic infectivity factor: "},
    {G, "Detection:", "Detection", &Detection, 1.0, P,
     "illness detection probability (per ill individual, per day): "},
    {G, "Detection_asymp:", "Detection_asymp", &Detection_asymp, 0.2, P,
     "pre and asymptomatic detection probability (i.e., from testing): "},

    {V, "Pharm_intervention:", "pharm_intervention", &pharm_intervention, 1, Range::Any,
     "pharmaceutical intervention (or pre-vac) on? [0=no, 1=yes]: "},
    {V, "n_vac_pre_epidemic_1:", "n_vac_pre_epidemic_1", &n_vac_pre_epidemic_1, 5000000, N,
     "number of people pre-vaccinated (priority vaccine): "},
    {V, "n_vac_per_week_1:", "n_vac_per_week_1", &n_vac_per_week_1, 0, N,
     "number of people vaccinated per week (priority vaccine): "},
    {V, "n_vac_pre_epidemic_2:", "n_vac_pre_epidemic_2", &n_vac_pre_epidemic_2, 10000000, N,
     "number of people pre-vaccinated (general vaccine): "},
    {V, "n_vac_per_week_2:", "n_vac_per_week_2", &n_vac_per_week_2, 0, N,
     "number of people vaccinated per week (general vaccine): "},
    {V, "p_vac_65_and_over:", "p_vac_65_and_over", &p_vac_65_and_over, 100.0, N,
     "probability of vaccination given Age 65+: "},
    {V, "p_vac_18_to_64:", "p_vac_18_to_64", &p_vac_18_to_64, 10.0, N,
     "probability of vaccination given Age 18-64: "},
    {V, "p_vac_children:", "p_vac_children", &p_vac_children, 1.0, N,
     "probability of vaccination given Age under 18: "},
    {V, "VEs_1:", "VEs_1", &VEs_1, 0.68, P,
     "vaccine efficacy for susceptibility (priority vaccine): "},
    {V, "VEi_1:", "VEi_1", &VEi_1, 0.68, P,
     "vaccine efficacy for infectiousness (priority vaccine): "},
    {V, "VEd_1:", "VEd_1", &VEd_1, 0.68, P,
     "vaccine efficacy for disease (symptom expression, priority vaccine): "},
    {V, "VEs_2:", "VEs_2", &VEs_2, 0.386, P,
     "vaccine efficacy for susceptibility (general vaccine): "},
    {V, "VEi_2:", "VEi_2", &VEi_2, 0.386, P,
     "vaccine efficacy for infectiousness (general vaccine): "},
    {V, "VEd_2:", "VEd_2", &VEd_2, 0.386, P,
     "vaccine efficacy for disease (symptom expression, general vaccine): "},
    {V, "AVEs:", "AVEs", &AVEs, 0.3, P, "antiviral efficacy for susceptibility: "},
    {V, "AVEi:", "AVEi", &AVEi, 0.62, P, "antiviral efficacy for infectiousness: "},
    {V, "AVEd:", "AVEd", &AVEd, 0.6, P, "antiviral efficacy for disease (symptom expression): "},
    {V, "GTAP:", "GTAP", &GTAP, 0.0, P, "GTAP coverage: "},
    {V, "TAP:", "TAP", &TAP, 0.0, P, "TAP coverage: "},
    {V, "Intervention_delay:", "Response_delay", &Response_delay, 14, N, "logistical delay time: "},
    {V, "vac_SLAs:", "vac_SLAs", &vac_SLAs, 0, Range::Any, "vaccination"},
    {V, "AV_SLAs:", "AV_SLAs", &AV_SLAs, 0, Range::Any, "antivirals"},

    {Q, "SD_intervention:", "SD_intervention", &SD_intervention, 1, Range::Any,
     "Social distancing on? [0=no, 1=yes]: "},
    {Q, "n_detected_SD_trigger:", "n_detected_SD_trigger", &n_detected_SD_trigger, 1000, Range::Any,
     "cumulative attack rate threshold: "},
    {Q, "compliance_rate_SD:", "compliance_rate_SD", &compliance_rate_SD, 0.5, P,
     "SD compliance rate: "},
    {Q, "duration_SD:", "duration_SD", &duration_SD, 14, N, "duration of social distancing: "},
    {Q, "FoI_SD_community:", "FoI_SD_community", &FoI_SD_community, 0.1, N,
     "Factor of social distancing for FoI in community: "},
    {Q, "FoI_SD_work:", "FoI_SD_work", &FoI_SD_work, 0.25, N,
     "Factor of social distancing for FoI at work and school: "},
    {Q, "FoI_SD_home:", "FoI_SD_home", &FoI_SD_home, 1.0, N,
     "Factor of social distancing for FoI at home: "},
    {Q, "School_closure:", "School_closure", &School_closure, 0, Range::Any,
     "School closure on? [0=no, 1=yes]: "},
    {Q, "n_detected_SC_trigger:", "n_detected_SC_trigger", &n_detected_SC_trigger, 1000, Range::Any,
     "cumulative attack rate threshold: "},
    {Q, "duration_SC:", "duration_SC", &duration_SC, 14, N, "duration of school closure: "},
    {Q, "FoI_SC_community:", "FoI_SC_community", &FoI_SC_community, 0.1, N,
     "Factor of school closure for FoI in community: "},
    {Q, "FoI_SC_work:", "FoI_SC_work", &FoI_SC_work, 0.25, N,
     "Factor of school closure for FoI at work and school: "},
    {Q, "FoI_SC_home:", "FoI_SC_home", &FoI_SC_home, 1.0, N,
     "Factor of school closure for FoI at home: "},
    {Q, "p_parent_stays_home:", "p_parent_stays_home", &p_parent_stays_home, 0.25, P,
     "Chance that a parent stays home (per student): "},
    {Q, "CI_intervention:", "CI_intervention", &CI_intervention, 0, Range::Any,
     "Case Isolation on? [0=no, 1=yes]: "},
    {Q, "compliance_rate_CI:", "compliance_rate_CI", &compliance_rate_CI, 0.7, P,
     "CI compliance rate: "},
    {Q, "FoI_CI_community:", "FoI_CI_community", &FoI_CI_community, 0.25, N,
     "Factor of case isolation for FoI in community: "},
    {Q, "FoI_CI_work:", "FoI_CI_work", &FoI_CI_work, 0.25, N,
     "Factor of case isolation for FoI at work and school: "},
    {Q, "FoI_CI_home:", "FoI_CI_home", &FoI_CI_home, 1.0, N,
     "Factor of case isolation for FoI at home: "},
    {Q, "HQ_intervention:", "HQ_intervention", &HQ_intervention, 0, Range::Any,
     "Home Quarantine on? [0=no, 1=yes]: "},
    {Q, "compliance_rate_HQ:", "compliance_rate_HQ", &compliance_rate_HQ, 0.7, P,
     "HQ compliance rate: "},
    {Q, "duration_HQ:", "duration_HQ", &duration_HQ, 14, N, "Quarantine duration (days): "},
    {Q, "FoI_HQ_community:", "FoI_HQ_community", &FoI_HQ_community, 0.25, N,
     "Factor of home quarantine for FoI in community: "},
    {Q, "FoI_HQ_work:", "FoI_HQ_work", &FoI_HQ_work, 0.25, N,
     "Factor of home quarantine for FoI at work and school: "},
    {Q, "FoI_HQ_home:", "FoI_HQ_home", &FoI_HQ_home, 2.0, N,
     "Factor of home quarantine for FoI at home: "},
};

}  // namespace

std::span<const ParameterEntry> parameter_table() { return kTable; }

const ParameterEntry& parameter(const void* variable) {
  for (const ParameterEntry& e : kTable) {
    if (std::visit([](auto* p) -> const void* { return p; }, e.variable) == variable) return e;
  }
  fatal("internal error: a parameter missing from the table");
}

std::string ParameterEntry::value_text() const {
  return std::visit(
      [](auto* p) -> std::string {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, bool>) {
          return *p ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::vector<uint32_t>>) {
          std::string v;
          for (uint32_t id : *p) v += fmt::cat(v.empty() ? "" : " ", id);
          return v.empty() ? "(none)" : v;
        } else {
          return fmt::cat(*p);
        }
      },
      variable);
}

std::string ParameterEntry::default_text() const {
  return std::visit(
      [this](auto* p) -> std::string {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, double>) return fmt::num(default_value);
        if constexpr (std::is_same_v<T, int>) return fmt::cat(static_cast<int>(default_value));
        if constexpr (std::is_same_v<T, bool>) return default_value != 0 ? "1" : "0";
        return "";
      },
      variable);
}

bool ParameterEntry::is_list() const {
  return std::holds_alternative<std::vector<uint32_t>*>(variable);
}

std::string default_parameter_file_text(ParameterFile file) {
  static const char* const heading[] = {
      "# disease natural history\n",
      "# vaccination and antivirals\n",
      "# social distancing, school closure, case isolation, household quarantine\n",
  };
  std::string out = heading[static_cast<int>(file)];
  for (const ParameterEntry& e : kTable) {
    if (e.file != file) continue;
    if (e.is_list()) {
      out += fmt::cat("# ", e.key, " <SLA ids> restricts ", e.label, " to the listed SLAs\n");
    } else {
      out += fmt::cat(e.key, " ", e.default_text(), "\n");
    }
  }
  return out;
}

void reset_parameters_to_defaults() {
  for (const ParameterEntry& e : kTable) {
    std::visit(
        [&e](auto* p) {
          using T = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::vector<uint32_t>>) {
            p->clear();
          } else if constexpr (std::is_same_v<T, bool>) {
            *p = e.default_value != 0;
          } else {
            *p = static_cast<T>(e.default_value);
          }
        },
        e.variable);
  }
  vac_SLA_bool = 0;
}

namespace {

// Defaults are in force from program start.
const bool defaults_set = (reset_parameters_to_defaults(), true);

using Key = ParameterEntry;

// The entries of one file: the table holds each file's keys together.
std::span<const Key> keys_of(ParameterFile file) {
  const auto first = std::find_if(std::begin(kTable), std::end(kTable),
                                  [file](const Key& k) { return k.file == file; });
  const auto last =
      std::find_if(first, std::end(kTable), [file](const Key& k) { return k.file != file; });
  return {first, last};
}

struct KeyFile {
  const char* name;
  std::span<const Key> keys;
};
const KeyFile key_files[] = {
    {"general parameter file", keys_of(ParameterFile::General)},
    {"pharmaceutical file", keys_of(ParameterFile::Pharmaceutical)},
    {"intervention file", keys_of(ParameterFile::Intervention)},
};

// The identifiers in ascending order, for the look-up of a listed one.
struct SlaLookup {
  std::vector<uint64_t> sorted;
  explicit SlaLookup(const SlaIdentifiers& ids) : sorted(ids) {
    std::sort(sorted.begin(), sorted.end());
  }
  bool has(uint64_t id) const { return std::binary_search(sorted.begin(), sorted.end(), id); }
};

// Where a line of a parameter file is, for its messages.
struct Place {
  const std::string& path;
  uint64_t line;
  std::string operator()() const { return fmt::cat(path, ":", line, ": "); }
};

// nan, nan(...), inf and infinity in any case, with a sign or without.
bool is_non_finite_word(std::string w) {
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.erase(0, 1);
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w == "nan" || w.rfind("nan(", 0) == 0 || w == "inf" || w == "infinity";
}

// Reads a value word as the stream reads it (the values stay as they were), and says what
// was made of a word that is not wholly a number.
template <typename T>
void store_number(const Place& at, const Key& k, const std::string& word, T& p, const char* type) {
  if (is_non_finite_word(word))
    fatal(fmt::cat(at(), k.key, " value '", word, "' is not a finite number"));
  std::istringstream in(word);
  T v{};
  in >> v;
  if (in.fail()) {
    if (v != T{}) fatal(fmt::cat(at(), k.key, " value '", word, "' is beyond the range of ", type));
    p = T{};
    warn(fmt::cat(at(), k.key, " value '", word, "' does not begin with a number; 0 stored"));
    return;
  }
  p = v;
  if (in.peek() != std::char_traits<char>::eof()) {
    warn(fmt::cat(at(), k.key, " value '", word, "' read only in part; ", p, " stored"));
  }
}

void store(const Place& at, const Key& k, std::istringstream& words, const SlaLookup* slas);

template <typename T>
void check_range(const Place& at, const Key& k, T v) {
  if (k.range == Range::Probability && !(v >= 0 && v <= 1)) {
    warn(fmt::cat(at(), k.key, " ", v, " is outside 0 to 1"));
  } else if (k.range == Range::NonNegative && v < 0) {
    warn(fmt::cat(at(), k.key, " ", v, " is negative"));
  }
}

// The SLA identifiers of a list line. An identifier of no SLA, or one that a
// 32-bit list would store as another SLA's, is left out.
uint64_t g_named_vac = 0, g_named_av = 0;

void read_sla_list(const Place& at, const Key& k, std::istringstream& words,
                   const SlaLookup* slas) {
  std::string w;
  while (words >> w) {
    auto* list = std::get<std::vector<uint32_t>*>(k.variable);
    ++(list == &vac_SLAs ? g_named_vac : g_named_av);
    const size_t digits_from = (w[0] == '-' || w[0] == '+') ? 1 : 0;
    if (w.size() == digits_from ||
        w.find_first_not_of("0123456789", digits_from) != std::string::npos) {
      warn(fmt::cat(at(), k.key, " '", w,
                    "' is not an SLA identifier; the rest of the line is ignored"));
      return;
    }
    uint64_t id = 0;
    bool too_wide = w.size() - digits_from > 19;
    if (!too_wide) {
      id = std::stoull(w.substr(digits_from));
      too_wide = id > std::numeric_limits<uint32_t>::max();
    }
    if (w[0] == '-' || too_wide) {
      warn(fmt::cat(at(), k.key, " SLA identifier '", w, "' is outside 0 to 4294967295; left out"));
      continue;
    }
    if (slas != nullptr && !slas->has(id)) {
      warn(fmt::cat(at(), k.key, " no SLA has the identifier ", id, "; left out"));
      continue;
    }
    list->push_back(static_cast<uint32_t>(id));
  }
}

void store(const Place& at, const Key& k, std::istringstream& words, const SlaLookup* slas) {
  if (k.is_list()) {
    if (std::get<std::vector<uint32_t>*>(k.variable) == &vac_SLAs) vac_SLA_bool = 1;
    read_sla_list(at, k, words, slas);
    return;
  }
  std::string word;
  if (!(words >> word)) {
    warn(fmt::cat(at(), k.key, " has no value; the parameter is left as it was"));
    return;
  }
  if (auto* d = std::get_if<double*>(&k.variable)) {
    store_number(at, k, word, **d, "a double");
    check_range(at, k, **d);
  } else if (auto* i = std::get_if<int*>(&k.variable)) {
    store_number(at, k, word, **i, "an int");
    check_range(at, k, **i);
  } else {
    int v = 0;
    store_number(at, k, word, v, "an int");
    *std::get<bool*>(k.variable) = v != 0;
    if (v != 0 && v != 1) warn(fmt::cat(at(), k.key, " ", v, " is neither 0 nor 1; read as on"));
  }
}

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Says what a first word that is no key of this file was probably meant to be.
void diagnose_other_word(const Place& at, const std::string& word, std::span<const Key> own) {
  for (const KeyFile& f : key_files) {
    if (f.keys.data() == own.data()) continue;
    for (const Key& k : f.keys) {
      if (word == k.key) {
        warn(fmt::cat(at(), "'", word, "' belongs in the ", f.name, "; ignored"));
        return;
      }
    }
  }
  for (const KeyFile& f : key_files) {
    for (const Key& k : f.keys) {
      const std::string key = k.key;
      if (word.size() > key.size() && word.compare(0, key.size(), key) == 0) {
        warn(fmt::cat(at(), "'", word, "': a blank must separate the key ", key,
                      " from its value; ignored"));
        return;
      }
    }
  }
  if (word.back() != ':') {
    // A key without its colon.
    for (const Key& k : own) {
      if (word + ":" == k.key) warn(fmt::cat(at(), "'", word, "' lacks its ':'; ignored"));
    }
    return;
  }
  const Key* best = nullptr;
  size_t best_distance = SIZE_MAX;
  for (const KeyFile& f : key_files) {
    for (const Key& k : f.keys) {
      const size_t d = edit_distance(word, k.key);
      if (d < best_distance) {
        best_distance = d;
        best = &k;
      }
    }
  }
  warn(fmt::cat(at(), "unknown key '", word, "'; did you mean '", best->key, "'?"));
}

void read_file(const std::string& path, std::span<const Key> keys, const SlaLookup* slas) {
  std::ifstream in(path);
  std::string line;
  uint64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A byte-order mark is no part of the first key.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    const Place at{path, number};
    const Key* found = nullptr;
    for (const Key& k : keys) {
      if (key == k.key) {
        found = &k;
        break;
      }
    }
    if (found != nullptr) {
      store(at, *found, words, slas);
    } else {
      diagnose_other_word(at, key, keys);
    }
  }
}

void fill_all_slas(std::vector<uint32_t>& list, bool named, const SlaIdentifiers& slas) {
  if (named) return;
  for (uint64_t id : slas) list.push_back(static_cast<uint32_t>(id));
}

// A directory opens as a stream but reads as nothing.
bool can_open(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return std::ifstream(path).is_open();
}

}  // namespace

namespace {

// "key value" for every key, in file order; the SLA lists as their identifiers.
std::vector<std::string> key_values() {
  std::vector<std::string> out;
  for (const Key& k : kTable) out.push_back(fmt::cat(k.key, " ", k.value_text()));
  return out;
}

const std::vector<std::string> default_key_values = key_values();

}  // namespace

std::vector<std::string> parameters_differing_from_defaults() {
  std::vector<std::string> out;
  const std::vector<std::string> now = key_values();
  for (size_t i = 0; i < now.size(); ++i) {
    // An SLA list filled with every SLA means what no list means.
    const bool filled_in = (now[i].rfind("vac_SLAs:", 0) == 0 && g_named_vac == 0) ||
                           (now[i].rfind("AV_SLAs:", 0) == 0 && g_named_av == 0);
    if (now[i] != default_key_values[i] && !filled_in) out.push_back(now[i]);
  }
  return out;
}

void parse_Parameters(const std::string& Parameter_input_fname) {
  read_file(Parameter_input_fname, keys_of(ParameterFile::General), nullptr);
}

void parse_pharm_intervention_params(const std::string& pharm_input_fname,
                                     const SlaIdentifiers& slas) {
  // Identifiers that were named but left out still mean "these SLAs only".
  g_named_vac = g_named_av = 0;
  const SlaLookup lookup(slas);
  read_file(pharm_input_fname, keys_of(ParameterFile::Pharmaceutical), &lookup);
  fill_all_slas(vac_SLAs, g_named_vac > 0, slas);
  fill_all_slas(AV_SLAs, g_named_av > 0, slas);
}

void parse_SD_intervention_inputs(const std::string& SD_interv_fname) {
  read_file(SD_interv_fname, keys_of(ParameterFile::Intervention), nullptr);
}

void read_parameter_files(const std::string& database_input,
                          const std::string& Parameter_input_fname,
                          const std::string& Pharm_intervention_input_fname,
                          const std::string& SD_intervention_input_fname,
                          const SlaIdentifiers& slas, const NamedFiles& named) {
  // A file the user named, or a directory where a file belongs, is not what was asked for.
  const auto missing = [](const std::string& path, bool was_named) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      warn(fmt::cat("Warning: ", path, " is a directory; the defaults are used"));
    } else if (was_named) {
      warn(fmt::cat("Warning: parameter file ", path,
                    " named on the command line does not exist; the defaults are used"));
    }
  };
  const std::string general = database_input + "Parameter_input/" + Parameter_input_fname;
  if (can_open(general)) {
    parse_Parameters(general);
  } else {
    std::cout << "Parameter input file named: " << general
              << " does not exist, using default parameters" << std::endl;
    missing(general, named.general);
  }
  const std::string pharm =
      database_input + "Pharm_intervention_input/" + Pharm_intervention_input_fname;
  if (can_open(pharm)) {
    parse_pharm_intervention_params(pharm, slas);
  } else {
    std::cout << "File intervention_input.dat does not exist." << std::endl;
    missing(pharm, named.pharm);
  }
  const std::string sd = database_input + "SD_intervention_input/" + SD_intervention_input_fname;
  if (can_open(sd)) {
    parse_SD_intervention_inputs(sd);
  } else {
    std::cout << "File SD_intervention_input.dat named: " << sd
              << " does not exist, using default parameters" << std::endl;
    missing(sd, named.sd);
  }
}

void check_parameters() {
  using fmt::cat;
  const auto fits_int = [](double v) { return v >= -2147483648.0 && v < 2147483648.0; };
  if (!fits_int(recovery_period_low) || !fits_int(recovery_period_hi)) {
    fatal(cat("Invalid disease parameters: recovery_period_low (", recovery_period_low,
              ") and recovery_period_hi (", recovery_period_hi,
              ") must lie between -2147483648 and 2147483647."));
  }
  if (static_cast<int>(recovery_period_low) > static_cast<int>(recovery_period_hi)) {
    fatal(cat("Invalid disease parameters: recovery_period_low (", recovery_period_low,
              ") is above recovery_period_hi (", recovery_period_hi, ")."));
  }
  if (!(incubation_period_sig > 0.0)) {
    fatal(cat("Invalid disease parameters: incubation_period_sig (", incubation_period_sig,
              ") must be above 0."));
  }
  if (!(latent_period >= 0.0 && latent_period < 2147483648.0)) {
    fatal(cat("Invalid disease parameters: latent_period (", latent_period,
              ") must lie between 0 and 2147483647 days."));
  }
}

namespace {

// A parameter's settings-record line.
std::string item(const auto& variable) {
  const ParameterEntry& e = parameter(&variable);
  return fmt::cat(e.label, e.value_text());
}

// Lines 44 to 75 of the settings record; the console block differs in two places.
std::vector<std::string> intervention_lines(bool console) {
  using fmt::cat;
  std::vector<std::string> l = {
      "",
      "----Social Distancing for COV19----",
      item(SD_intervention),
      item(n_detected_SD_trigger),
      item(compliance_rate_SD),
      item(duration_SD),
      item(FoI_SD_community),
      item(FoI_SD_work),
      item(FoI_SD_home),
      "",
      console ? "---School Closure for COV19---" : "---School closure for COV19---",
      item(School_closure),
      item(n_detected_SC_trigger),
      item(duration_SC),
      item(FoI_SC_community),
      item(FoI_SC_work),
      item(FoI_SC_home),
  };
  if (console) l.push_back(item(p_parent_stays_home));
  const std::vector<std::string> rest = {
      "",
      "----Case Isolation for COV19----",
      item(CI_intervention),
      item(compliance_rate_CI),
      item(FoI_CI_community),
      item(FoI_CI_work),
      item(FoI_CI_home),
      "",
      "----Home Quarantine for COV19----",
      item(HQ_intervention),
      item(compliance_rate_HQ),
      item(duration_HQ),
      item(FoI_HQ_community),
      item(FoI_HQ_work),
      item(FoI_HQ_home),
  };
  l.insert(l.end(), rest.begin(), rest.end());
  return l;
}

}  // namespace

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
      item(Detection),
      item(Detection_asymp),
      "",
      "-----disease parameters-----",
      item(incubation_period_mu),
      item(incubation_period_sig),
      item(recovery_period_hi),
      item(recovery_period_low),
      item(adult_symptomatic_fraction),
      item(child_symptomatic_fraction),
      item(asymptomatic_infectivity),
      "",
      "-----antiviral intervention parameters-----",
      item(pharm_intervention),
      item(GTAP),
      item(TAP),
      item(AVEs),
      item(AVEi),
      item(AVEd),
      item(Response_delay),
      "",
      "-----vaccine parameters-----",
      item(pharm_intervention),
      item(n_vac_pre_epidemic_1),
      item(n_vac_per_week_1),
      item(n_vac_pre_epidemic_2),
      item(n_vac_per_week_2),
      item(p_vac_65_and_over),
      item(p_vac_18_to_64),
      item(p_vac_children),
      item(VEs_1),
      item(VEi_1),
      item(VEd_1),
      item(VEs_2),
      item(VEi_2),
      item(VEd_2),
  };
  const auto tail = intervention_lines(false);
  l.insert(l.end(), tail.begin(), tail.end());
  std::string out;
  for (const auto& line : l) {
    out += line;
    out += '\n';
  }
  return out;
}

bool write_settings_record(const std::string& path, const SettingsRecordValues& v) {
  OutFile out(path);
  out.write(settings_record_text(v));
  out.close();
  return out.ok();
}

std::string disease_parameter_block() {
  std::string out = "\n=== disease parameters ===\n";
  for (const ParameterEntry& e : keys_of(ParameterFile::General))
    out += fmt::cat(e.label, e.value_text(), "\n");
  return out + "\n";
}

std::string pharmaceutical_parameter_block() {
  using fmt::cat;
  return cat(
      "\n==Pharmaceutical Intervention parameters==", "\nIntervention update version: 09.01.2021",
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
      "\n\tVaccine efficacy for disease, general (VEd_2): ", VEd_2,
      "\nTargeted Antivirals:", "\n\tProportion of Targeted anti-viral prophylaxis, (TAP): ", TAP,
      "\n\tProportion of Geographically TAP, (GTAP): ", GTAP,
      "\n\tIntervention response delay in days, (Intervention_delay): ", Response_delay,
      "\n\tAnti-viral efficacy for susceptibility, (AVEs): ", AVEs,
      "\n\tAnti-viral efficacy for infectiousness, (AVEi): ", AVEi,
      "\n\tAnti-viral efficacy for illness, (AVEd): ", AVEd, "\n");
}

std::string social_distancing_parameter_block() {
  std::string out =
      "\n==Social Distancing Intervention Parameters==\nIntervention update version: 06.12.2020";
  for (const auto& line : intervention_lines(true)) {
    out += '\n';
    out += line;
  }
  out += '\n';
  return out;
}
