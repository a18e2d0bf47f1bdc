#include "driver/settings.h"

#include <getopt.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/errors.h"
#include "base/format.h"
#include "driver/guide_path.h"
#include "driver/version.h"

// Both paths end in a slash because later code appends names to them directly, such as results/
// and population.dat.
void Settings::set_directories(const std::string& working_dir) {
  current_dir = working_dir;
  database_output = current_dir + "/Velmar_outputs/2016_population_1/";
  database_input = current_dir + "/Velmar_inputs/2016_population_1/";
}

namespace {

// Has no final punctuation, so that a caller can append the reason for the refusal.
std::string bad_value(char letter, const char* value) {
  return fmt::cat("Invalid value `", value, "' for option -", letter);
}

// Single precision, as the options are documented; the longest numeric prefix counts.
// nan and infinity reach no setting: every use of these values is arithmetic.
bool read_float(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text, &end);
  // Text with no number leaves end at its start and is refused, while 0.5abc is read as 0.5. A
  // value too large for a float, such as 1e50, comes back as infinity and is refused here too. out
  // is left untouched on failure.
  if (end == text || !std::isfinite(v)) return false;
  // Widening does not bring back lost digits: 0.08 given as an option is stored as about
  // 0.0799999982, slightly below the double 0.08 that is the default.
  out = static_cast<double>(v);
  return true;
}

// Signed 32-bit, stored with the usual modular conversion.
bool read_int(const char* text, int32_t& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // errno catches numbers beyond long and the two bounds those beyond 32 bits: 3000000000 fits a
  // 64-bit long but is refused. errno is cleared first because a successful strtol leaves an old
  // value standing.
  if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// A parameter's option, as its table entry reads it: a number read as the
// other options read theirs, refused outside its range. Returns what to add to
// the refusal, or nothing when it is stored.
std::optional<std::string> read_parameter_option(const ParameterEntry& e, const char* text,
                                                 Parameters& p) {
  const auto in_range = [&e](double v) -> std::optional<std::string> {
    if (e.range == Range::NonNegative && v < 0.0) return ": must not be negative";
    if (e.range == Range::Probability && !(v >= 0.0 && v <= 1.0))
      return ": must lie between 0 and 1";
    return std::nullopt;
  };
  return std::visit(
      [&](auto field) -> std::optional<std::string> {
        using F = decltype(field);
        if constexpr (std::is_same_v<F, double Parameters::*>) {
          double v = 0.0;
          if (!read_float(text, v)) return "";
          if (auto refused = in_range(v)) return refused;
          p.*field = v;
        } else if constexpr (std::is_same_v<F, int Parameters::*> ||
                             std::is_same_v<F, bool Parameters::*>) {
          int32_t v = 0;
          if (!read_int(text, v)) return "";
          if (auto refused = in_range(v)) return refused;
          p.*field = static_cast<std::remove_reference_t<decltype(p.*field)>>(v);
        } else {
          fatal(fmt::cat("internal error: option ", e.key, " cannot take a list"));
        }
        return std::nullopt;
      },
      e.field);
}

// Codes of the options that have no short letter.
enum LongOnly : int {
  kStrict = 256,
  kCheck,
  kVersion,
  kQuiet,
  kProgress,
  kThreads,
  kName,
  kTransmissions,
  kParameters
};

// Every option once: getopt's tables and the usage text both come from here.
struct OptionSpec {
  const char* long_name;
  // The border is 256: below it the code fits a character and the option has a short form, from it
  // upwards it has only the long one.
  int code;           // the short letter, or a LongOnly code
  const char* value;  // nullptr: takes no value
  const char* help;   // one line, with the default
};

constexpr OptionSpec kOptions[] = {
    // The default of a parameter's option is its table entry's.
    {"ptrans", 'p', "P", "transmission probability, read in single precision"},
    {"scaler", 't', "T", "transmission scaler"},
    {"runs", 'r', "N", "number of runs (default 1)"},
    {"days", 'd', "N", "day bound: a run simulates at most N - 1 days (default 180)"},
    {"slas", 's', "N", "number of SLAs seeded when seeding by SLAs (default 1)"},
    {"agents", 'a', "A",
     "proportion (0 to 1) of each seeded SLA to infect; > 0 seeds by SLAs (default -1)"},
    {"proportion", 'c', "C",
     "proportion of the population to infect at random; > 0 wins over -a (default -1)"},
    {"database_output", 'b', "DIR/",
     "output directory, which must exist; results/ is made in it when missing "
     "(default ./Velmar_outputs/2016_population_1/)"},
    {"database_input", 'f', "DIR/", "input directory (default ./Velmar_inputs/2016_population_1/)"},
    {"reuse_seed", 'u', "0|1",
     "1: seeds from loaded_seed.dat; 0: from the clock, distinct per run (default 1)"},
    {"SD_intervention_input_fname", 'q', "FILE",
     "intervention parameter file under SD_intervention_input/ (default "
     "SD_intervention_input.dat)"},
    {"Pharm_intervention_input_fname", 'V', "FILE",
     "pharmaceutical parameter file under Pharm_intervention_input/ "
     "(default pharm_intervention_input.dat)"},
    {"Parameter_input_fname", 'P', "FILE",
     "general parameter file under Parameter_input/ (default Parameter_input.dat)"},
    {"strict", kStrict, nullptr, "treat every warning about the inputs as an error (exit 1)"},
    {"check", kCheck, nullptr,
     "read every input, print a summary of the region and exit; creates nothing"},
    {"quiet", kQuiet, nullptr,
     "standard output: the banner, the results folder and one line per run; files as usual"},
    {"progress", kProgress, nullptr,
     "a progress line on standard error (shown anyway when it is a terminal)"},
    {"threads", kThreads, "N",
     "simulate N runs at once, on N threads over one population; outputs as with 1 "
     "(default 1)"},
    {"name", kName, "LABEL",
     "a label for the scenario (letters, digits, - and _): appended to the results folder's "
     "name and recorded in run.json"},
    {"transmissions", kTransmissions, nullptr,
     "write each run's transmissions.csv: every infection, its setting and its infector; "
     "every other file as without"},
    {"help", 'h', nullptr, "print this help and exit"},
    {"version", kVersion, nullptr, "print the version and the commit it was built from, and exit"},
    {"parameters", kParameters, nullptr,
     "print every parameter (source, key, kind, default, range; tab-separated) and exit"},
};

// A colon after a letter tells getopt that it takes a value, so the string begins p:t:r: and ends
// with a bare h.
std::string short_option_string() {
  std::string s;
  for (const OptionSpec& o : kOptions) {
    // Cut down to a character, code 256 would become a zero byte and end the string early for
    // getopt.
    if (o.code >= 256) continue;
    s += static_cast<char>(o.code);
    if (o.value != nullptr) s += ':';
  }
  return s;
}

std::vector<option> long_option_table() {
  std::vector<option> t;
  for (const OptionSpec& o : kOptions) {
    t.push_back(
        {o.long_name, o.value != nullptr ? required_argument : no_argument, nullptr, o.code});
  }
  // --pr and --pro meant --proportion before --progress existed, and --t
  // --threads before --transmissions; an exact match wins over the ambiguity,
  // so they still do.
  for (const char* kept : {"pr", "pro"}) t.push_back({kept, required_argument, nullptr, 'c'});
  t.push_back({"t", required_argument, nullptr, kThreads});
  t.push_back({nullptr, 0, nullptr, 0});
  return t;
}

}  // namespace

std::string usage_text() {
  std::string out =
      "Usage: epiregion [OPTION]...\nAgent-based simulation of an epidemic in a synthetic "
      "region.\n\n";
  std::vector<std::string> forms;
  size_t width = 0;
  for (const OptionSpec& o : kOptions) {
    std::string form = o.code < 256 ? fmt::cat("  -", static_cast<char>(o.code), ", ") : "      ";
    form += fmt::cat("--", o.long_name);
    if (o.value != nullptr) form += fmt::cat("=", o.value);
    width = std::max(width, form.size());
    forms.push_back(form);
  }
  for (size_t i = 0; i < forms.size(); ++i) {
    forms[i].resize(width, ' ');
    const OptionSpec& o = kOptions[i];
    const ParameterEntry* e = o.code < 256 ? option_parameter(static_cast<char>(o.code)) : nullptr;
    out += fmt::cat(forms[i], "  ", o.help, e ? fmt::cat(" (default ", e->default_text(), ")") : "",
                    "\n");
  }
  out += fmt::cat(
      "\nLong options may be abbreviated to any unique prefix. Inputs, outputs and every message\n"
      "are described in ",
      guide_path(), ".\n");
  return out;
}

std::string version_text() {
  return fmt::cat("epiregion ", build_info::version, "\ncommit ", build_info::commit, "\n");
}

std::optional<std::string> try_parse_arguments(int argc, char** argv, Settings& s) {
  static const std::string short_options = short_option_string();
  static const std::vector<option> long_options = long_option_table();
  optind = 0;  // full re-initialisation, so the parser can be called more than once
  // The echo of the options is held until --quiet, wherever it stands, is known.
  std::string echo;
  auto print_echo = [&] {
    if (!s.quiet) std::cout << echo << std::flush;
  };
  auto fail = [&](char letter, const char* value) {
    print_echo();
    return bad_value(letter, value);
  };
  for (;;) {
    int index = 0;
    const int c = getopt_long(argc, argv, short_options.c_str(), long_options.data(), &index);
    if (c == -1) break;
    // The parser has printed its diagnostic; a run without the option the user
    // typed would run something other than what was asked.
    if (c == '?' || c == ':') {
      print_echo();
      return std::string("Try 'epiregion --help'.");
    }
    switch (c) {
      case 'h':
        s.help = true;
        continue;
      case kVersion:
        s.version = true;
        continue;
      case kParameters:
        s.list_parameters = true;
        continue;
      case kStrict:
        s.strict = true;
        continue;
      case kCheck:
        s.check = true;
        continue;
      case kQuiet:
        s.quiet = true;
        continue;
      case kProgress:
        s.progress = true;
        continue;
      case kTransmissions:
        // Not echoed: standard output is the same with the record or without.
        s.transmissions = true;
        continue;
      case kThreads: {
        // Not echoed: the log is the same for any number of threads.
        int32_t n = 0;
        if (!read_int(optarg, n) || n < 1 || n > kMaxThreads) {
          print_echo();
          return fmt::cat("Invalid value `", optarg,
                          "' for option --threads: a whole number from 1 to ", kMaxThreads);
        }
        s.threads = static_cast<uint32_t>(n);
        continue;
      }
      case kName: {
        // Not echoed either; the label goes into a folder name, so it is kept to
        // characters that need no quoting anywhere.
        const std::string_view label = optarg;
        const bool plain = std::all_of(label.begin(), label.end(), [](unsigned char ch) {
          return std::isalnum(ch) != 0 || ch == '-' || ch == '_';
        });
        if (label.empty() || label.size() > kMaxNameLength || !plain) {
          print_echo();
          return fmt::cat("Invalid value `", optarg, "' for option --name: 1 to ", kMaxNameLength,
                          " letters, digits, '-' or '_'");
        }
        s.name = optarg;
        continue;
      }
      default:
        break;
    }
    const char letter = static_cast<char>(c);
    const char* value = optarg;
    int32_t i = 0;
    if (const ParameterEntry* e = option_parameter(letter)) {
      if (const auto refused = read_parameter_option(*e, value, s.parameters))
        return fmt::cat(fail(letter, value), *refused);
      echo += fmt::cat("option -", letter, " with value `", value, "'\n");
      continue;
    }
    switch (c) {
      case 'a': {
        double v = 0.0;
        if (!read_float(value, v)) return fail(letter, value);
        // Refused whenever given: a proportion above 1 asks for agents that do not exist.
        if (v > 1.0) {
          return fmt::cat(fail(letter, value), ": a proportion of an SLA's agents is at most 1");
        }
        s.p_agents_to_infect_in_sla = v;
        break;
      }
      case 'c':
        if (!read_float(value, s.p_pop_to_infect)) return fail(letter, value);
        break;
      case 'r':
      case 'd':
      case 's':
      case 'u':
        if (!read_int(value, i)) return fail(letter, value);
        if (c == 'r') s.n_runs = static_cast<uint32_t>(i);
        if (c == 'd') s.n_days = static_cast<uint32_t>(i);
        if (c == 's') s.n_slas_to_infect = static_cast<uint32_t>(i);
        if (c == 'u') s.reuse_seed = i != 0;
        break;
      case 'b':
        s.database_output = value;
        break;
      case 'f':
        s.database_input = value;
        break;
      case 'q':
        s.SD_intervention_input_fname = value;
        s.named_sd = true;
        break;
      case 'V':
        s.Pharm_intervention_input_fname = value;
        s.named_pharm = true;
        break;
      case 'P':
        s.Parameter_input_fname = value;
        s.named_general = true;
        break;
      default:
        continue;
    }
    echo += fmt::cat("option -", letter, " with value `", value, "'\n");
  }
  if (optind < argc) {
    std::string ignored;
    echo += "Non-option ARGV-elements: ";
    while (optind < argc) {
      echo += fmt::cat(argv[optind], ", ");
      ignored += fmt::cat(ignored.empty() ? "" : " ", argv[optind]);
      ++optind;
    }
    echo += '\n';
    s.ignored_arguments = ignored;
  }
  // The table is the same whatever else is given: another argument would look
  // as if it changed it.
  if (s.list_parameters && argc > 2) {
    print_echo();
    return std::string("Option --parameters takes no other argument.");
  }
  print_echo();
  return std::nullopt;
}

void parse_arguments(int argc, char** argv, Settings& s) {
  const auto error = try_parse_arguments(argc, argv, s);
  // Comes before the warning setup because a refusal ends the process; the lines below see a
  // complete set of options.
  if (error) fatal(*error);
  // Warned only now, so that --strict given after them still counts.
  set_warnings_fatal(s.strict);
  if (!s.ignored_arguments.empty()) {
    warn(fmt::cat("Warning: ignored arguments that are not options: ", s.ignored_arguments));
  }
}

std::string start_banner(const Settings& s) {
  return fmt::cat("Starting simulations with following settings:", "\n\toutput directory: ",
                  s.database_output, "\n\tinput directory: ", s.database_input,
                  "\n\tReuse_seed: ", s.reuse_seed ? 1 : 0, "\n\tRuns: ", s.n_runs,
                  "\n\tDays per run: ", s.n_days, "\n\tP(transmission): ", s.parameters.p_trans,
                  "\n\tTransmission Scaler: ", s.parameters.trans_scaler,
                  "\n\tSLAs infected: ", s.n_slas_to_infect,
                  "\n\tAgents infected per SLA: ", s.p_agents_to_infect_in_sla,
                  "\n\tProportion of population to infect: ", s.p_pop_to_infect, "\n");
}

// The order of the tests is the priority: 0.01 for the population and 0.5 per SLA together seed
// the population. Zero and negative values count as not asked for, so the defaults lead to airport
// seeding.
SeedType choose_seed_type(double p_pop_to_infect, double p_agents_to_infect_in_sla) {
  if (p_pop_to_infect > 0.0) return SeedTypes::PopulationRandom;
  if (p_agents_to_infect_in_sla > 0.0) return SeedTypes::NumberOfSLAs;
  return SeedTypes::Airport;
}

std::string population_label(const std::string& pop_fname) {
  // Only the file name is searched: a capital L in a folder name would put a "/"
  // into the label and name a folder that cannot exist.
  const size_t slash = pop_fname.rfind('/');
  // With no slash the whole text is the file name. In /data/Lake/pop.dat the last L stands before
  // the name, so the label is empty.
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t L = pop_fname.rfind('L');
  if (L == std::string::npos || L < name_start) return "";
  const size_t dot = pop_fname.rfind('.');
  // The label runs from the last L to the last dot, or to the end when that dot comes before the
  // L: pop_L12.dat gives _L12 and v1.2_L3 gives _L3.
  const size_t stop = (dot == std::string::npos || dot < L) ? pop_fname.size() : dot;
  return "_L" + pop_fname.substr(L + 1, stop - (L + 1));
}

std::string results_folder_name(const Settings& s, SeedType type, const std::string& time_stamp) {
  std::string name =
      fmt::cat("P", s.parameters.p_trans, "_T", s.parameters.trans_scaler, "_D", time_stamp);
  if (type == SeedTypes::Airport) {
    name += "_AP";
  } else if (type == SeedTypes::NumberOfSLAs) {
    name += fmt::cat("_S", s.n_slas_to_infect, "_A", s.p_agents_to_infect_in_sla);
  } else {
    name += fmt::cat("_PP", s.p_pop_to_infect);
  }
  name += population_label(s.pop_fname);
  if (!s.name.empty()) name += "_" + s.name;
  // The folder's own name only: the output path is used as typed.
  for (char& c : name) {
    if (c == '.') c = '-';
  }
  return fmt::cat(s.database_output, "results/", name);
}

std::string as_folder(const std::string& path) {
  struct stat st {};
  if (path.empty() || path.back() == '/' || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return path;
  return path + "/";
}

std::string local_time_now(const char* format) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const time_t seconds = tv.tv_sec;
  tm local{};
  // localtime_r fills the caller's own structure, which matters because runs on several threads
  // make time stamps for their folders.
  localtime_r(&seconds, &local);
  char buf[64];
  // strftime returns 0 when the text and its end do not fit the 64 bytes, and the result is then
  // empty. The time stamp format takes 19 characters.
  const size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

// Has no colon or slash, so it can stand in a folder name, and its zero-padded fields sort by
// time.
std::string time_stamp_now() { return local_time_now("%Y-%m-%d_%H-%M-%S"); }

// Returns 0 only for a folder it has just created. An existing one also gives a nonzero result,
// which callers treat as fatal, so results are not mixed into an older folder. Only the last level
// is made; the parent must exist.
int makeDir(const std::string& dir) {
  const int r = ::mkdir(dir.c_str(), 0775);
  if (r != 0) {
    // Copied at once, because writing to a stream may change errno.
    const int err = errno;
    if (err == EEXIST) {
      std::cout << "Folder " << dir << " already exists." << std::endl;
    } else {
      std::cout.flush();
      std::cerr << "Could not create folder " << dir << " for results (err:" << err << ")." << std::endl;
    }
  }
  return r;
}
