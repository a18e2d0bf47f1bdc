/*
 * Holds one table of run parameters and derives from it the defaults, the parsing of the three
 * parameter files and most of the text that reports the values. A row ties a key to a member of
 * Parameters through a member pointer, so std::visit can set, read or print the field by its type.
 * While reading, each line goes from read_file to store when its first word is a key of that file,
 * and to diagnose_other_word when it is not; doubtful input gives a warning, and input that cannot
 * be used at all ends the run. The keys of a file must stand together in the table, and a
 * config.dat line may be claimed only once. Reading does not test the values against each other:
 * check_parameters does that in a separate call.
 */
#include "base/parameters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <span>
#include <sstream>
#include <type_traits>
#include <variant>

#include "base/errors.h"
#include "base/input_file.h"
#include "base/format.h"
#include "base/out_file.h"

namespace {

constexpr Range P = Range::Probability;
constexpr Range N = Range::NonNegative;
constexpr auto O = ParameterSource::Option;
constexpr auto G = ParameterSource::General;
constexpr auto V = ParameterSource::Pharmaceutical;
constexpr auto Q = ParameterSource::Intervention;

// Every run parameter: the options first, then each file's in the order of its
// file. Negative triggers are documented as never firing, so they are no mistake.
// The last figure is the line in config.dat.
const ParameterEntry kTable[] = {
    {O, "-p", "p_trans", &Parameters::p_trans, 0.08, N, "transmission probability: ", 3},
    {O, "-t", "trans_scaler", &Parameters::trans_scaler, 2.75, N,
     "transmission scalar (scales R0): ", 4},

    {G, "incubation_period_mu:", "incubation_period_mu", &Parameters::incubation_period_mu, 1.644,
     Range::Any, "incubation period mu: ", 12},
    {G, "incubation_period_sig:", "incubation_period_sig", &Parameters::incubation_period_sig,
     0.363, Range::Any, "incubation period sigma: ", 13},
    {G, "recovery_period_hi:", "recovery_period_hi", &Parameters::recovery_period_hi, 10.0, N,
     "days from end of incubation to recovery (upper bound): ", 14, true},
    {G, "recovery_period_low:", "recovery_period_low", &Parameters::recovery_period_low, 5.0, N,
     "days from end of incubation to recovery (lower bound): ", 15, true},
    {G, "latent_period:", "latent_period", &Parameters::latent_period, 0.0, N,
     "latent period, time between infection and onset of infectiousness (days): "},
    {G, "adult_symptomatic_fraction:", "adult_symptomatic_fraction",
     &Parameters::adult_symptomatic_fraction, 0.67, P, "adult symptomatic fraction: ", 16},
    {G, "child_symptomatic_fraction:", "child_symptomatic_fraction",
     &Parameters::child_symptomatic_fraction, 0.134, P, "child symptomatic fraction: ", 17},
    {G, "asymptomatic_infectivity:", "asymptomatic_infectivity",
     &Parameters::asymptomatic_infectivity, 0.3, N, "asymptomatic infectivity factor: ", 18},
    {G, "Detection:", "Detection", &Parameters::Detection, 1.0, P,
     "illness detection probability (per ill individual, per day): ", 8},
    {G, "Detection_asymp:", "Detection_asymp", &Parameters::Detection_asymp, 0.2, P,
     "pre and asymptomatic detection probability (i.e., from testing): ", 9},

    {V, "Pharm_intervention:", "pharm_intervention", &Parameters::pharm_intervention, 1, Range::Any,
     "pharmaceutical intervention (or pre-vac) on? [0=no, 1=yes]: ", 21},
    {V, "n_vac_pre_epidemic_1:", "n_vac_pre_epidemic_1", &Parameters::n_vac_pre_epidemic_1, 5000000,
     N, "number of people pre-vaccinated (priority vaccine): ", 31},
    {V, "n_vac_per_week_1:", "n_vac_per_week_1", &Parameters::n_vac_per_week_1, 0, N,
     "number of people vaccinated per week (priority vaccine): ", 32},
    {V, "n_vac_pre_epidemic_2:", "n_vac_pre_epidemic_2", &Parameters::n_vac_pre_epidemic_2,
     10000000, N, "number of people pre-vaccinated (general vaccine): ", 33},
    {V, "n_vac_per_week_2:", "n_vac_per_week_2", &Parameters::n_vac_per_week_2, 0, N,
     "number of people vaccinated per week (general vaccine): ", 34},
    {V, "p_vac_65_and_over:", "p_vac_65_and_over", &Parameters::p_vac_65_and_over, 100.0, N,
     "probability of vaccination given Age 65+: ", 35},
    {V, "p_vac_18_to_64:", "p_vac_18_to_64", &Parameters::p_vac_18_to_64, 10.0, N,
     "probability of vaccination given Age 18-64: ", 36},
    {V, "p_vac_children:", "p_vac_children", &Parameters::p_vac_children, 1.0, N,
     "probability of vaccination given Age under 18: ", 37},
    {V, "VEs_1:", "VEs_1", &Parameters::VEs_1, 0.68, P,
     "vaccine efficacy for susceptibility (priority vaccine): ", 38},
    {V, "VEi_1:", "VEi_1", &Parameters::VEi_1, 0.68, P,
     "vaccine efficacy for infectiousness (priority vaccine): ", 39},
    {V, "VEd_1:", "VEd_1", &Parameters::VEd_1, 0.68, P,
     "vaccine efficacy for disease (symptom expression, priority vaccine): ", 40},
    {V, "VEs_2:", "VEs_2", &Parameters::VEs_2, 0.386, P,
     "vaccine efficacy for susceptibility (general vaccine): ", 41},
    {V, "VEi_2:", "VEi_2", &Parameters::VEi_2, 0.386, P,
     "vaccine efficacy for infectiousness (general vaccine): ", 42},
    {V, "VEd_2:", "VEd_2", &Parameters::VEd_2, 0.386, P,
     "vaccine efficacy for disease (symptom expression, general vaccine): ", 43},
    {V, "AVEs:", "AVEs", &Parameters::AVEs, 0.3, P, "antiviral efficacy for susceptibility: ", 24},
    {V, "AVEi:", "AVEi", &Parameters::AVEi, 0.62, P, "antiviral efficacy for infectiousness: ", 25},
    {V, "AVEd:", "AVEd", &Parameters::AVEd, 0.6, P,
     "antiviral efficacy for disease (symptom expression): ", 26},
    {V, "GTAP:", "GTAP", &Parameters::GTAP, 0.0, P, "GTAP coverage: ", 22},
    {V, "TAP:", "TAP", &Parameters::TAP, 0.0, P, "TAP coverage: ", 23},
    {V, "Intervention_delay:", "Response_delay", &Parameters::Response_delay, 14, N,
     "logistical delay time: ", 27},
    {V, "vac_SLAs:", "vac_SLAs", &Parameters::vac_SLAs, 0, Range::Any, "vaccination"},
    {V, "AV_SLAs:", "AV_SLAs", &Parameters::AV_SLAs, 0, Range::Any, "antivirals"},

    {Q, "SD_intervention:", "SD_intervention", &Parameters::SD_intervention, 1, Range::Any,
     "Social distancing on? [0=no, 1=yes]: ", 46},
    {Q, "n_detected_SD_trigger:", "n_detected_SD_trigger", &Parameters::n_detected_SD_trigger, 1000,
     Range::Any, "cumulative attack rate threshold: ", 47},
    {Q, "compliance_rate_SD:", "compliance_rate_SD", &Parameters::compliance_rate_SD, 0.5, P,
     "SD compliance rate: ", 48},
    {Q, "duration_SD:", "duration_SD", &Parameters::duration_SD, 14, N,
     "duration of social distancing: ", 49},
    {Q, "FoI_SD_community:", "FoI_SD_community", &Parameters::FoI_SD_community, 0.1, N,
     "Factor of social distancing for FoI in community: ", 50},
    {Q, "FoI_SD_work:", "FoI_SD_work", &Parameters::FoI_SD_work, 0.25, N,
     "Factor of social distancing for FoI at work and school: ", 51},
    {Q, "FoI_SD_home:", "FoI_SD_home", &Parameters::FoI_SD_home, 1.0, N,
     "Factor of social distancing for FoI at home: ", 52},
    {Q, "School_closure:", "School_closure", &Parameters::School_closure, 0, Range::Any,
     "School closure on? [0=no, 1=yes]: ", 55},
    {Q, "n_detected_SC_trigger:", "n_detected_SC_trigger", &Parameters::n_detected_SC_trigger, 1000,
     Range::Any, "cumulative attack rate threshold: ", 56},
    {Q, "duration_SC:", "duration_SC", &Parameters::duration_SC, 14, N,
     "duration of school closure: ", 57},
    {Q, "FoI_SC_community:", "FoI_SC_community", &Parameters::FoI_SC_community, 0.1, N,
     "Factor of school closure for FoI in community: ", 58},
    {Q, "FoI_SC_work:", "FoI_SC_work", &Parameters::FoI_SC_work, 0.25, N,
     "Factor of school closure for FoI at work and school: ", 59},
    {Q, "FoI_SC_home:", "FoI_SC_home", &Parameters::FoI_SC_home, 1.0, N,
     "Factor of school closure for FoI at home: ", 60},
    {Q, "p_parent_stays_home:", "p_parent_stays_home", &Parameters::p_parent_stays_home, 0.25, P,
     "Chance that a parent stays home (per student): "},
    {Q, "CI_intervention:", "CI_intervention", &Parameters::CI_intervention, 0, Range::Any,
     "Case Isolation on? [0=no, 1=yes]: ", 63},
    {Q, "compliance_rate_CI:", "compliance_rate_CI", &Parameters::compliance_rate_CI, 0.7, P,
     "CI compliance rate: ", 64},
    {Q, "FoI_CI_community:", "FoI_CI_community", &Parameters::FoI_CI_community, 0.25, N,
     "Factor of case isolation for FoI in community: ", 65},
    {Q, "FoI_CI_work:", "FoI_CI_work", &Parameters::FoI_CI_work, 0.25, N,
     "Factor of case isolation for FoI at work and school: ", 66},
    {Q, "FoI_CI_home:", "FoI_CI_home", &Parameters::FoI_CI_home, 1.0, N,
     "Factor of case isolation for FoI at home: ", 67},
    {Q, "HQ_intervention:", "HQ_intervention", &Parameters::HQ_intervention, 0, Range::Any,
     "Home Quarantine on? [0=no, 1=yes]: ", 70},
    {Q, "compliance_rate_HQ:", "compliance_rate_HQ", &Parameters::compliance_rate_HQ, 0.7, P,
     "HQ compliance rate: ", 71},
    {Q, "duration_HQ:", "duration_HQ", &Parameters::duration_HQ, 14, N,
     "Quarantine duration (days): ", 72},
    {Q, "FoI_HQ_community:", "FoI_HQ_community", &Parameters::FoI_HQ_community, 0.25, N,
     "Factor of home quarantine for FoI in community: ", 73},
    {Q, "FoI_HQ_work:", "FoI_HQ_work", &Parameters::FoI_HQ_work, 0.25, N,
     "Factor of home quarantine for FoI at work and school: ", 74},
    {Q, "FoI_HQ_home:", "FoI_HQ_home", &Parameters::FoI_HQ_home, 2.0, N,
     "Factor of home quarantine for FoI at home: ", 75},
    {Q, "weekend_daytime_contributions:", "weekend_daytime_contributions",
     &Parameters::weekend_daytime_contributions, 0, Range::Any,
     "Weekend daytime contributions on? [0=no, 1=yes]: "},
};

}  // namespace

std::span<const ParameterEntry> parameter_table() { return kTable; }

// Matches the character after the dash, so 'p' finds the row with key "-p". The is_option() test
// keeps file keys out, whose second character could be the same letter. An unknown letter gives
// nullptr, which the caller has to test for.
const ParameterEntry* option_parameter(char letter) {
  for (const ParameterEntry& e : kTable) {
    if (e.is_option() && e.key[1] == letter) return &e;
  }
  return nullptr;
}

namespace {

// The type of the field a member pointer names.
template <typename M>
struct FieldOf;
// Only pointers to data members of Parameters match. The primary template has no body, so any
// other type stops the compilation instead of taking a wrong branch.
template <typename T>
struct FieldOf<T Parameters::*> {
  using type = T;
};
// The visitors below take the field by value, which makes decltype(field) a plain member pointer.
// A visitor taking a reference would deduce a reference type, and the specialization would not
// match it.
template <typename M>
using field_t = typename FieldOf<M>::type;

}  // namespace

// Sets each field named in the table from its row, so a new row needs no line here. A default is
// held as one number whatever the field's type and is converted on the way in.
Parameters::Parameters() {
  for (const ParameterEntry& e : kTable) {
    std::visit(
        [&](auto field) {
          using T = field_t<decltype(field)>;
          if constexpr (std::is_same_v<T, std::vector<uint32_t>>) {
            (this->*field).clear();
          } else if constexpr (std::is_same_v<T, bool>) {
            this->*field = e.default_value != 0;
          } else {
            this->*field = static_cast<T>(e.default_value);
          }
        },
        e.field);
  }
  // These three have no row in the table, so the loop does not reach them. A field added to
  // Parameters without a row must be set here as well.
  vac_SLA_bool = 0;
  vac_SLAs_named = AV_SLAs_named = false;
}

// Gives the value as the records show it. A switch prints as 1 or 0 whatever number the file held,
// so a 2 in the file comes back as 1.
std::string ParameterEntry::value_text(const Parameters& p) const {
  return std::visit(
      [&p](auto field) -> std::string {
        using T = field_t<decltype(field)>;
        const T& v = p.*field;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::vector<uint32_t>>) {
          std::string text;
          // The blank goes before each identifier but the first, so 101 and 102 give "101 102"
          // with none at either end.
          for (uint32_t id : v) text += fmt::cat(text.empty() ? "" : " ", id);
          return text.empty() ? "(none)" : text;
        } else {
          return fmt::cat(v);
        }
      },
      field);
}

// Works from the table alone, without a Parameters object. An int default is cast first so that it
// prints as an integer, and a list, which has no default to print, falls through to the empty
// text.
std::string ParameterEntry::default_text() const {
  return std::visit(
      [this](auto field) -> std::string {
        using T = field_t<decltype(field)>;
        if constexpr (std::is_same_v<T, double>) return fmt::num(default_value);
        if constexpr (std::is_same_v<T, int>) return fmt::cat(static_cast<int>(default_value));
        if constexpr (std::is_same_v<T, bool>) return default_value != 0 ? "1" : "0";
        return "";
      },
      field);
}

bool ParameterEntry::is_list() const {
  return std::holds_alternative<std::vector<uint32_t> Parameters::*>(field);
}

// The type words come from the field's C++ type, so they cannot drift from what store reads into
// it. parameter_table_text replaces them with "whole" for rows marked whole_part.
const char* ParameterEntry::kind() const {
  return std::visit(
      [](auto field) -> const char* {
        using T = field_t<decltype(field)>;
        if constexpr (std::is_same_v<T, double>) return "float";
        if constexpr (std::is_same_v<T, int>) return "int";
        if constexpr (std::is_same_v<T, bool>) return "bool";
        return "list";
      },
      field);
}

// The switch has no default case, so a compiler that checks switches over enumerations can point
// out a new source without a name. The empty text after it serves a value outside the enumeration.
const char* source_name(ParameterSource source) {
  switch (source) {
    case ParameterSource::Option:
      return "option";
    case ParameterSource::General:
      return "general";
    case ParameterSource::Pharmaceutical:
      return "pharmaceutical";
    case ParameterSource::Intervention:
      return "intervention";
  }
  return "";
}

const char* range_name(Range range) {
  switch (range) {
    case Range::Any:
      return "any";
    case Range::Probability:
      return "probability";
    case Range::NonNegative:
      return "non-negative";
  }
  return "";
}

// Gives one row per parameter under a header row, in table order, options included. "whole" marks
// a value read as a float of which only the whole part counts, as for the recovery bounds, which
// check_parameters cuts to int before it compares them.
std::string parameter_table_text() {
  // Tabs: no key, kind, default or range holds one, and a line splits without quoting.
  std::string out = "source\tkey\tkind\tdefault\trange\n";
  for (const ParameterEntry& e : kTable) {
    out += fmt::cat(source_name(e.source), "\t", e.key, "\t", e.whole_part ? "whole" : e.kind(),
                    "\t", e.default_text(), "\t", range_name(e.range), "\n");
  }
  return out;
}

// Builds a parameter file that read_file accepts and that sets each number or switch of that file
// to its default.
std::string default_parameter_file_text(ParameterSource file) {
  static const char* const heading[] = {
      "",
      "# disease natural history\n",
      "# vaccination and antivirals\n",
      "# social distancing, school closure, case isolation, household quarantine\n",
  };
  // The enumerator's value is the index, so the headings must stay in the order of
  // ParameterSource, with the options' empty heading first. A new source needs an entry here, or
  // the index runs past the array.
  std::string out = heading[static_cast<int>(file)];
  for (const ParameterEntry& e : kTable) {
    if (e.source != file) continue;
    if (e.is_list()) {
      // A list has no default to write, so its key appears in a comment line only. When the file
      // is read back, the first word of that line is "#", which is no key and does not end in a
      // colon, so the line is passed over without a warning.
      out += fmt::cat("# ", e.key, " <SLA ids> restricts ", e.label, " to the listed SLAs\n");
    } else {
      out += fmt::cat(e.key, " ", e.default_text(), "\n");
    }
  }
  return out;
}

namespace {

using Key = ParameterEntry;

// The entries of one file: the table holds each file's keys together.
std::span<const Key> keys_of(ParameterSource file) {
  // Takes the run of rows from the first with this source up to the next with another. A row
  // placed away from its group would be left out, and its key would then be treated as unknown in
  // its own file. A source without rows gives an empty span.
  const auto first = std::find_if(std::begin(kTable), std::end(kTable),
                                  [file](const Key& k) { return k.source == file; });
  const auto last =
      std::find_if(first, std::end(kTable), [file](const Key& k) { return k.source != file; });
  return {first, last};
}

struct KeyFile {
  const char* name;
  std::span<const Key> keys;
};
// Filled from kTable, which must stay above it in this file so that it is initialized first. The
// options are absent, so a mistyped key is never answered with an option such as "-p".
const KeyFile key_files[] = {
    {"general parameter file", keys_of(ParameterSource::General)},
    {"pharmaceutical file", keys_of(ParameterSource::Pharmaceutical)},
    {"intervention file", keys_of(ParameterSource::Intervention)},
};

// The identifiers in ascending order, for the look-up of a listed one.
struct SlaLookup {
  // A sorted copy: the caller's order is left alone, because fill_all_slas copies the identifiers
  // into the lists in that order.
  std::vector<uint64_t> sorted;
  explicit SlaLookup(const SlaIdentifiers& ids) : sorted(ids) {
    std::sort(sorted.begin(), sorted.end());
  }
  // Takes the full 64 bits, so an identifier is compared before anything narrows it to the 32 bits
  // of the lists.
  bool has(uint64_t id) const { return std::binary_search(sorted.begin(), sorted.end(), id); }
};

// Where a line of a parameter file is, for its messages.
struct Place {
  // A reference, not a copy, so the path must outlive the Place. read_file makes one per line from
  // its own argument. Calling the object gives the prefix of a message, such as "dir/file.dat:12:
  // ".
  const std::string& path;
  uint64_t line;
  std::string operator()() const { return fmt::cat(path, ":", line, ": "); }
};

// A word of the file as a message shows it: a long one is cut (at a whole
// UTF-8 character) and marked, so that a stray megabyte on a line does not
// fill the warning and the run record.
constexpr size_t kShownBytes = 80;
std::string shown(const std::string& word) {
  if (word.size() <= kShownBytes) return word;
  // word[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut moves
  // back, to the start of that character. With a three-byte character in bytes 79 to 81, byte 80
  // is a continuation and byte 79 is not, so 79 bytes are kept before the dots.
  size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
  return word.substr(0, cut) + "...";
}

// nan, nan(...), inf and infinity in any case, with a sign or without.
bool is_non_finite_word(std::string w) {
  // One sign at most is removed, so "-INF" becomes "inf" and matches, while "--inf" does not and
  // goes on to be read as a number.
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.erase(0, 1);
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w == "nan" || w.rfind("nan(", 0) == 0 || w == "inf" || w == "infinity";
}

// Reads a value word as the stream reads it (the values stay as they were), and says what
// was made of a word that is not wholly a number.
template <typename T>
void store_number(const Place& at, const Key& k, const std::string& word, T& p, const char* type) {
  // Tested before the stream sees the word, so the outcome does not rest on how a standard
  // library's stream treats such words. No infinity or NaN reaches a parameter from a file.
  if (is_non_finite_word(word))
    fatal(fmt::cat(at(), k.key, " value '", shown(word), "' is not a finite number"));
  std::istringstream in(word);
  T v{};
  in >> v;
  if (in.fail()) {
    // A failed read leaves v at zero when no number was found, but at the nearest limit when the
    // number is too large. For an int, "abc" leaves 0, while "3000000000" leaves 2147483647 and is
    // fatal. The lines below rely on fatal not returning; otherwise 0 would be stored for an
    // overflow.
    if (v != T{}) fatal(fmt::cat(at(), k.key, " value '", shown(word), "' is beyond the range of ", type));
    p = T{};
    warn(fmt::cat(at(), k.key, " value '", shown(word), "' does not begin with a number; 0 stored"));
    return;
  }
  p = v;
  // Anything left in the word means that only its beginning was a number. For an int field "1.5"
  // stores 1 and leaves ".5", and "12abc" stores 12; both are kept, with a warning.
  if (in.peek() != std::char_traits<char>::eof()) {
    warn(fmt::cat(at(), k.key, " value '", shown(word), "' read only in part; ", p, " stored"));
  }
}

template <typename T>
void check_range(const Place& at, const Key& k, T v) {
  // Only warns: the value stays stored and the run goes on. It is called after the store, with the
  // value that was really taken, so a word read in part is judged by the part that was read.
  if (k.range == Range::Probability && !(v >= 0 && v <= 1)) {
    warn(fmt::cat(at(), k.key, " ", v, " is outside 0 to 1"));
  } else if (k.range == Range::NonNegative && v < 0) {
    warn(fmt::cat(at(), k.key, " ", v, " is negative"));
  }
}

// The SLA identifiers of a list line, read as a stream reads numbers: the list
// stops at the first word that does not begin with digits, and a word that
// only begins with them gives its number and stops it. A number of no SLA, or
// one that a 32-bit list would store as another SLA's, is left out, but still
// makes the list one of named SLAs; a line of words without a number names none.
void read_sla_list(Parameters& p, const Place& at, const Key& k, std::istringstream& words,
                   const SlaLookup* slas) {
  // Throws std::bad_variant_access if the row is not a list. store calls this only after
  // is_list().
  const auto field = std::get<std::vector<uint32_t> Parameters::*>(k.field);
  std::vector<uint32_t>& list = p.*field;
  std::string w;
  while (words >> w) {
    // One leading sign is stepped over, so that "-5" is recognized as a number and gets the
    // message about the range instead of the one about words. A lone "-" has no digits after the
    // sign and ends the list.
    const size_t digits_from = (w[0] == '-' || w[0] == '+') ? 1 : 0;
    size_t digits_to = w.find_first_not_of("0123456789", digits_from);
    if (digits_to == std::string::npos) digits_to = w.size();
    if (digits_to == digits_from) {
      warn(fmt::cat(at(), k.key, " '", shown(w),
                    "' is not an SLA identifier; the rest of the line is ignored"));
      return;
    }
    (field == &Parameters::vac_SLAs ? p.vac_SLAs_named : p.AV_SLAs_named) = true;
    const std::string number = w.substr(0, digits_to);
    const bool in_part = digits_to < w.size();
    uint64_t id = 0;
    // Nineteen digits always fit in 64 bits, so std::stoull below cannot throw. Longer words are
    // refused by length alone, and leading zeros count towards it.
    bool too_wide = digits_to - digits_from > 19;
    if (!too_wide) {
      id = std::stoull(number.substr(digits_from));
      // Without this test the cast to uint32_t would turn 4294967297 into 1 and name a different
      // SLA.
      too_wide = id > std::numeric_limits<uint32_t>::max();
    }
    if (w[0] == '-' || too_wide) {
      warn(fmt::cat(at(), k.key, " SLA identifier '", shown(number),
                    "' is outside 0 to 4294967295; left out"));
    } else if (slas != nullptr && !slas->has(id)) {
      // A number that was refused does not end the list; the next word is still read. Without a
      // look-up table, when slas is null, the identifier is accepted untested.
      warn(fmt::cat(at(), k.key, " no SLA has the identifier ", id, "; left out"));
    } else {
      list.push_back(static_cast<uint32_t>(id));
    }
    // Comes after the number has been handled, so "101,102" first takes in 101 if it is an SLA,
    // then warns and drops the rest of the line, 102 included. Identifiers therefore have to be
    // separated by blanks.
    if (in_part) {
      warn(fmt::cat(at(), k.key, " '", shown(w), "' read only in part as ", shown(number),
                    "; the rest of the line is ignored"));
      return;
    }
  }
}

// Reads what follows the key on its line into the field of the row. A scalar takes one word, and
// further words on the line are not looked at. When a key occurs twice, the later number replaces
// the earlier one, while a second list line adds to the list.
void store(Parameters& p, const Place& at, const Key& k, std::istringstream& words,
           const SlaLookup* slas) {
  if (k.is_list()) {
    // Set by the key alone, even when no identifier follows it. vac_SLAs_named is a separate mark
    // that read_sla_list sets only once it has met a number.
    if (std::get<std::vector<uint32_t> Parameters::*>(k.field) == &Parameters::vac_SLAs)
      p.vac_SLA_bool = 1;
    read_sla_list(p, at, k, words, slas);
    return;
  }
  std::string word;
  if (!(words >> word)) {
    warn(fmt::cat(at(), k.key, " has no value; the parameter is left as it was"));
    return;
  }
  if (const auto* d = std::get_if<double Parameters::*>(&k.field)) {
    store_number(at, k, word, p.**d, "a double");
    check_range(at, k, p.**d);
  } else if (const auto* i = std::get_if<int Parameters::*>(&k.field)) {
    store_number(at, k, word, p.**i, "an int");
    check_range(at, k, p.**i);
  } else {
    // Read through an int and not as a bool, because a bool extraction fails on numbers other than
    // 0 and 1. Here 2 counts as on with a warning, while the word "true" holds no number, so 0 is
    // stored and the switch is off.
    int v = 0;
    store_number(at, k, word, v, "an int");
    p.*std::get<bool Parameters::*>(k.field) = v != 0;
    if (v != 0 && v != 1) warn(fmt::cat(at(), k.key, " ", v, " is neither 0 nor 1; read as on"));
  }
}

// Levenshtein distance: the fewest single-character insertions, deletions and replacements that
// turn one word into the other. One row of the table is kept instead of the whole; "tap:" and
// "gtap:" are at distance 1. The time grows with the product of the two lengths.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // row[j] still holds the previous row's value here and is about to be overwritten. It is
      // saved because the next column needs it as its diagonal neighbour.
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
    // Spans of the same file start at the same table row, so comparing the pointers is enough to
    // tell the file's own keys from the others.
    if (f.keys.data() == own.data()) continue;
    for (const Key& k : f.keys) {
      if (word == k.key) {
        warn(fmt::cat(at(), "'", shown(word), "' belongs in the ", f.name, "; ignored"));
        return;
      }
    }
  }
  for (const KeyFile& f : key_files) {
    for (const Key& k : f.keys) {
      const std::string key = k.key;
      // Catches "TAP:0.5", which the stream hands over as one word. This has to come before the
      // colon test below, since such a word does not end in a colon and would otherwise be passed
      // over without a message. The keys of all three files are tried, the file's own included.
      if (word.size() > key.size() && word.compare(0, key.size(), key) == 0) {
        warn(fmt::cat(at(), "'", shown(word), "': a blank must separate the key ", key,
                      " from its value; ignored"));
        return;
      }
    }
  }
  // A first word without a final colon is taken for free text, which lets headings, "#" lines and
  // notes stand in a file without a warning. Only a word that is one of this file's keys short of
  // its last character is reported.
  if (word.back() != ':') {
    // A key without its colon.
    for (const Key& k : own) {
      const std::string key = k.key;
      if (word.size() + 1 == key.size() && key.compare(0, word.size(), word) == 0)
        warn(fmt::cat(at(), "'", word, "' lacks its ':'; ignored"));
    }
    return;
  }
  // A word longer than any key by far is like none of them, and its distance
  // to each would take time in proportion to its length times theirs.
  if (word.size() > kShownBytes) {
    warn(fmt::cat(at(), "unknown key '", shown(word), "' of ", word.size(), " bytes; ignored"));
    return;
  }
  // Case aside; a key of this file wins a tie.
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string folded = lower(word);
  const Key* best = nullptr;
  size_t best_distance = SIZE_MAX;
  const auto consider = [&](const Key& k) {
    const size_t d = edit_distance(folded, lower(k.key));
    // Strictly smaller, so the first key found at a given distance stays. Together with the order
    // of the calls below, this is what gives the file's own keys the preference.
    if (d < best_distance) {
      best_distance = d;
      best = &k;
    }
  };
  for (const Key& k : own) consider(k);
  for (const KeyFile& f : key_files) {
    if (f.keys.data() == own.data()) continue;
    for (const Key& k : f.keys) consider(k);
  }
  // best is set by now: key_files holds keys, and any real distance is below the starting
  // SIZE_MAX. The word is only a suggestion's subject, and nothing is stored for it.
  warn(fmt::cat(at(), "unknown key '", word, "'; did you mean '", best->key, "'?"));
}

// Reads one file line by line into p, matching the first word of each line against the keys given,
// exactly and with regard to case. Keys the file does not mention leave their fields as they were.
// slas may be null only where list identifiers need no look-up.
void read_file(Parameters& p, const std::string& path, std::span<const Key> keys,
               const SlaLookup* slas) {
  std::string text;
  // The whole text is fetched before any line is parsed, so a file that cannot be read ends the
  // run before p is touched.
  if (!read_whole(path, text)) {
    fatal(fmt::cat("Cannot read ", path, ": ", std::strerror(errno)));
  }
  std::istringstream in(text);
  std::string line;
  uint64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A byte-order mark is no part of the first key.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    std::istringstream words(line);
    std::string key;
    // Skips blank lines, which still count in the line numbers of the messages. A carriage return
    // is white space to the stream, so it does not stick to a key or a value in a file with
    // Windows line ends.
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
      store(p, at, *found, words, slas);
    } else {
      diagnose_other_word(at, key, keys);
    }
  }
}

// Appends every identifier when the file named none, so that an absent list means the whole
// region. If numbers were named but all were refused, the list stays empty and is not widened to
// all SLAs.
void fill_all_slas(std::vector<uint32_t>& list, bool named, const SlaIdentifiers& slas) {
  if (named) return;
  for (uint64_t id : slas) list.push_back(static_cast<uint32_t>(id));
}

// A directory opens as a stream but reads as nothing. A named pipe is taken
// unopened: opening it here would wait for its writer, and read_file opens it
// once, where a signal can stop that wait.
bool can_open(const std::string& path) {
  // A failed stat is not the end: the path then goes to the ifstream test, which fails for a
  // missing file.
  struct stat st {};
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (found && S_ISDIR(st.st_mode)) return false;
  if (found && S_ISFIFO(st.st_mode)) return true;
  return std::ifstream(path).is_open();
}

// Why can_open said no.
int why_unopened(const std::string& path) {
  // Repeats the tests to get an error number, since a failed ifstream is not required to leave a
  // useful errno. Call it only after can_open returned false.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // O_NONBLOCK keeps this second attempt from waiting if the path has become a named pipe or is a
  // device that blocks on opening.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  // The second attempt succeeded although the first had failed, so there is no errno to pass on. A
  // general input error is returned, because 0 would make the message report success.
  return EIO;
}

}  // namespace

namespace {

// "key value" for every key, in file order; the SLA lists as their identifiers.
std::vector<std::string> key_values(const Parameters& p) {
  std::vector<std::string> out;
  for (const Key& k : kTable) out.push_back(fmt::cat(k.key, " ", k.value_text(p)));
  return out;
}

}  // namespace

// Compares the printed values, not the stored ones, so two numbers that print alike count as
// equal. Each result is a "key value" text that can be shown as it stands, and the options are
// compared along with the file keys.
std::vector<std::string> parameters_differing_from_defaults(const Parameters& p) {
  std::vector<std::string> out;
  const std::vector<std::string> now = key_values(p);
  const std::vector<std::string> default_key_values = key_values(Parameters{});
  // Both vectors come from the same walk over the table, so equal indices mean the same parameter.
  for (size_t i = 0; i < now.size(); ++i) {
    // An SLA list filled with every SLA means what no list means.
    const bool filled_in = (now[i].rfind("vac_SLAs:", 0) == 0 && !p.vac_SLAs_named) ||
                           (now[i].rfind("AV_SLAs:", 0) == 0 && !p.AV_SLAs_named);
    if (now[i] != default_key_values[i] && !filled_in) out.push_back(now[i]);
  }
  return out;
}

// No look-up table is passed because the general rows hold no list; a list key added to that group
// would have its identifiers accepted untested.
void parse_Parameters(Parameters& p, const std::string& Parameter_input_fname) {
  read_file(p, Parameter_input_fname, keys_of(ParameterSource::General), nullptr);
}

void parse_pharm_intervention_params(Parameters& p, const std::string& pharm_input_fname,
                                     const SlaIdentifiers& slas) {
  // Identifiers that were named but left out still mean "these SLAs only".
  p.vac_SLAs_named = p.AV_SLAs_named = false;
  // Must stay alive through read_file, which receives its address.
  const SlaLookup lookup(slas);
  read_file(p, pharm_input_fname, keys_of(ParameterSource::Pharmaceutical), &lookup);
  // Has to follow the reading: only then is it known whether the file named any SLA. The two lists
  // are independent, so naming SLAs for antivirals leaves vaccination open to all.
  fill_all_slas(p.vac_SLAs, p.vac_SLAs_named, slas);
  fill_all_slas(p.AV_SLAs, p.AV_SLAs_named, slas);
}

void parse_SD_intervention_inputs(Parameters& p, const std::string& SD_interv_fname) {
  read_file(p, SD_interv_fname, keys_of(ParameterSource::Intervention), nullptr);
}

Parameters read_parameter_files(const std::string& database_input,
                                const std::string& Parameter_input_fname,
                                const std::string& Pharm_intervention_input_fname,
                                const std::string& SD_intervention_input_fname,
                                const SlaIdentifiers& slas, const NamedFiles& named,
                                const Parameters& given) {
  // A file the user named must be read: the defaults are not what was asked for.
  // A directory where a default file belongs is not one either.
  const auto readable = [](const std::string& path, bool was_named) {
    // Only a first test, since the file is opened again by read_file. A file that disappears in
    // between is still caught there and ends the run.
    if (can_open(path)) return true;
    if (was_named) fatal(fmt::cat("Cannot read ", path, ": ", std::strerror(why_unopened(path))));
    return false;
  };
  const auto missing = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      warn(fmt::cat("Warning: ", path, " is a directory; the defaults are used"));
  };
  // The caller's values are the starting point. A file replaces the keys it holds, and the rest
  // keep what given had, which is also the result for a whole file that is not there.
  Parameters p = given;
  // The three paths are joined as plain text, so database_input must end in a slash unless it is
  // empty.
  const std::string general = database_input + "Parameter_input/" + Parameter_input_fname;
  if (readable(general, named.general)) {
    parse_Parameters(p, general);
  } else {
    std::cout << "Parameter input file named: " << general
              << " does not exist, using default parameters" << std::endl;
    missing(general);
  }
  const std::string pharm =
      database_input + "Pharm_intervention_input/" + Pharm_intervention_input_fname;
  if (readable(pharm, named.pharm)) {
    // The SLA lists are filled in this call only. Without a readable file they and their marks
    // stay as given.
    parse_pharm_intervention_params(p, pharm, slas);
  } else {
    std::cout << "File intervention_input.dat does not exist." << std::endl;
    missing(pharm);
  }
  const std::string sd = database_input + "SD_intervention_input/" + SD_intervention_input_fname;
  if (readable(sd, named.sd)) {
    parse_SD_intervention_inputs(p, sd);
  } else {
    std::cout << "File SD_intervention_input.dat named: " << sd
              << " does not exist, using default parameters" << std::endl;
    missing(sd);
  }
  return p;
}

// Tests the combinations that a single line of a file cannot show, and ends the program at the
// first that fails. The conditions are written so that a NaN fails them as well.
void check_parameters(const Parameters& p) {
  using fmt::cat;
  // Converting a double to an int outside these limits is undefined, so this has to come before
  // the casts below. The upper limit is exclusive at 2147483648 because 2147483647.5 still cuts to
  // a valid int.
  const auto fits_int = [](double v) { return v >= -2147483648.0 && v < 2147483648.0; };
  if (!fits_int(p.recovery_period_low) || !fits_int(p.recovery_period_hi)) {
    fatal(cat("Invalid disease parameters: recovery_period_low (", p.recovery_period_low,
              ") and recovery_period_hi (", p.recovery_period_hi,
              ") must lie between -2147483648 and 2147483647."));
  }
  // Compares whole days, as the values are cut to their whole part: 5.9 below and 5.2 above both
  // become 5 and are accepted, while 6.0 and 5.9 become 6 and 5 and are refused.
  if (static_cast<int>(p.recovery_period_low) > static_cast<int>(p.recovery_period_hi)) {
    fatal(cat("Invalid disease parameters: recovery_period_low (", p.recovery_period_low,
              ") is above recovery_period_hi (", p.recovery_period_hi, ")."));
  }
  if (!(p.incubation_period_sig > 0.0)) {
    fatal(cat("Invalid disease parameters: incubation_period_sig (", p.incubation_period_sig,
              ") must be above 0."));
  }
  if (!(p.latent_period >= 0.0 && p.latent_period < 2147483648.0)) {
    fatal(cat("Invalid disease parameters: latent_period (", p.latent_period,
              ") must lie between 0 and 2147483647 days."));
  }
  // An agent's course is stored in 32-bit half-day steps; a run refuses the
  // first agent whose drawn course does not fit. Refused here instead, for a
  // check of the inputs as for a run, when an incubation period six standard
  // deviations long (about one agent in a thousand million) would not fit:
  // the answer then depends on neither the seed nor the size of the region.
  const double longest_incubation = std::exp(p.incubation_period_mu + 6 * p.incubation_period_sig);
  // Days are doubled to give half-day steps. With the defaults, exp(1.644 + 6 * 0.363) is about
  // 45.7 days, so the sum is 0 + 91.4 + 20, or about 111 steps. The factor 2.0 keeps the last
  // product in double, where an int could overflow.
  const double longest_end =
      2 * p.latent_period +
      (2 * longest_incubation + 2.0 * static_cast<int>(p.recovery_period_hi));
  // The limit is 2 to the power 32. If exp overflows to infinity, the comparison is false and the
  // set is refused too.
  if (!(longest_end < 4294967296.0)) {
    fatal(cat("Invalid disease parameters: latent_period (", p.latent_period,
              "), incubation_period_mu (", p.incubation_period_mu, ") with incubation_period_sig (",
              p.incubation_period_sig, ") and recovery_period_hi (", p.recovery_period_hi,
              ") are too long together: infections would last beyond 4294967295 half-day steps."));
  }
}

namespace {

// A parameter's settings-record line.
std::string item(const Parameters& p, ParameterEntry::Field field) {
  // Finds the row by comparing member pointers, so the label and value come from the same place as
  // in the rest of the record.
  for (const ParameterEntry& e : kTable) {
    if (e.field == field) return fmt::cat(e.label, e.value_text(p));
  }
  fatal("internal error: a parameter missing from the table");
}

// config.dat line by line, from 1: the entries at their lines; the headings, the
// execution's figures and the vaccine block's repeat of the pharmaceutical switch
// between them.
std::vector<std::string> settings_record_lines(const Parameters& p, const SettingsRecordValues& v) {
  using fmt::cat;
  int last = 0;
  for (const ParameterEntry& e : kTable) last = std::max(last, e.config_line);
  // One more than the last line, so that an index is a line number; element 0 is unused. Lines
  // that nobody fills stay empty and are written as blank lines.
  std::vector<std::string> l(static_cast<size_t>(last) + 1);
  l[2] = "-----general parameters-----";
  l[5] = cat("population: ", v.population);
  l[6] = cat("number of days: ", v.n_days);
  l[7] = cat("number of runs: ", v.n_runs);
  l[11] = "-----disease parameters-----";
  l[20] = "-----antiviral intervention parameters-----";
  l[29] = "-----vaccine parameters-----";
  l[30] = item(p, &Parameters::pharm_intervention);
  l[45] = "----Social Distancing for COV19----";
  l[54] = "---School closure for COV19---";
  l[62] = "----Case Isolation for COV19----";
  l[69] = "----Home Quarantine for COV19----";
  for (const ParameterEntry& e : kTable) {
    // Zero marks a row without a line in config.dat, such as latent_period or the SLA lists.
    if (e.config_line == 0) continue;
    std::string& line = l[static_cast<size_t>(e.config_line)];
    // The headings and figures are already in place, so this catches a row that lands on one of
    // them as well as two rows with the same number.
    if (!line.empty())
      fatal(fmt::cat("internal error: config.dat line ", e.config_line, " taken twice"));
    line = fmt::cat(e.label, e.value_text(p));
  }
  return l;
}

}  // namespace

std::string settings_record_text(const Parameters& p, const SettingsRecordValues& v) {
  const auto l = settings_record_lines(p, v);
  std::string out;
  // Starts at 1 because element 0 is no line of the file.
  for (size_t n = 1; n < l.size(); ++n) {
    out += l[n];
    out += '\n';
  }
  return out;
}

bool write_settings_record(const std::string& path, const Parameters& p,
                           const SettingsRecordValues& v) {
  OutFile out(path);
  out.write(settings_record_text(p, v));
  // Closed before ok() is asked, so the answer is given after the last operation on the file. The
  // caller gets false on a failure and the program is not stopped here.
  out.close();
  return out.ok();
}

std::string disease_parameter_block(const Parameters& p) {
  std::string out = "\n=== disease parameters ===\n";
  // Follows the order of the table and not that of config.dat: the detection rows come last here,
  // and latent_period is included although config.dat has no line for it.
  for (const ParameterEntry& e : keys_of(ParameterSource::General))
    out += fmt::cat(e.label, e.value_text(p), "\n");
  return out + "\n";
}

// The labels are written out here and do not come from the table, so a new pharmaceutical row does
// not appear until it is added by hand. The switch itself and the two SLA lists are not printed.
std::string pharmaceutical_parameter_block(const Parameters& p) {
  using fmt::cat;
  return cat(
      "\n==Pharmaceutical Intervention parameters==", "\nIntervention update version: 09.01.2021",
      "\nVaccination:", "\n\tNumber of people pre-vaccinated (priority): ", p.n_vac_pre_epidemic_1,
      "\n\tNumber of people vaccinated per week (priority): ", p.n_vac_per_week_1,
      "\n\tNumber of people pre-vaccinated (general): ", p.n_vac_pre_epidemic_2,
      "\n\tNumber of people vaccinated per week (general): ", p.n_vac_per_week_2,
      "\n\tproportion of vaccines to 65+ agegroup: ", p.p_vac_65_and_over,
      "\n\tproportion of vaccines to 18 to 64 agegroups: ", p.p_vac_18_to_64,
      "\n\tproportion of vaccines to under 18 agegroups: ", p.p_vac_children,
      "\n\tVaccine efficacy for susceptibility, priority (VEs_1): ", p.VEs_1,
      "\n\tVaccine efficacy for infectiousness, priority (VEi_1): ", p.VEi_1,
      "\n\tVaccine efficacy for disease, priority (VEd_1): ", p.VEd_1,
      "\n\tVaccine efficacy for susceptibility, general (VEs_2): ", p.VEs_2,
      "\n\tVaccine efficacy for infectiousness, general (VEi_2): ", p.VEi_2,
      "\n\tVaccine efficacy for disease, general (VEd_2): ", p.VEd_2,
      "\nTargeted Antivirals:", "\n\tProportion of Targeted anti-viral prophylaxis, (TAP): ", p.TAP,
      "\n\tProportion of Geographically TAP, (GTAP): ", p.GTAP,
      "\n\tIntervention response delay in days, (Intervention_delay): ", p.Response_delay,
      "\n\tAnti-viral efficacy for susceptibility, (AVEs): ", p.AVEs,
      "\n\tAnti-viral efficacy for infectiousness, (AVEi): ", p.AVEi,
      "\n\tAnti-viral efficacy for illness, (AVEd): ", p.AVEd, "\n");
}

std::string social_distancing_parameter_block(const Parameters& p) {
  // config.dat's lines 44 to 75, with a capital C and the parents' chance.
  const auto l = settings_record_lines(p, {});
  std::string out =
      "\n==Social Distancing Intervention Parameters==\nIntervention update version: 06.12.2020";
  for (size_t n = 44; n < l.size(); ++n) {
    out += '\n';
    out += n == 54 ? "---School Closure for COV19---" : l[n];
    if (n == 60) out += '\n' + item(p, &Parameters::p_parent_stays_home);
  }
  out += '\n';
  return out;
}
