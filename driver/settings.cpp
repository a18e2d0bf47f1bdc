#include "driver/settings.h"

#include <getopt.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "driver/errors.h"
#include "driver/format.h"

bool reuse_seed = true;
SeedType seed_type = SeedTypes::Airport;
bool quiet_log = false, show_progress = false;

void Settings::set_directories(const std::string& working_dir) {
  current_dir = working_dir;
  database_output = current_dir + "/Velmar_outputs/2016_population_1/";
  database_input = current_dir + "/Velmar_inputs/2016_population_1/";
}

namespace {

// Long-only options, outside the range of the letters.
constexpr int kQuiet = 256, kProgress = 257;

std::string bad_value(char letter, const char* value) {
  return fmt::cat("Invalid value `", value, "' for option -", letter);
}

// Single precision, as the options are documented; the longest numeric prefix counts.
bool read_float(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text, &end);
  if (end == text || (errno == ERANGE && std::isinf(v))) return false;
  out = static_cast<double>(v);
  return true;
}

// Signed 32-bit, stored with the usual modular conversion.
bool read_int(const char* text, int32_t& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

std::optional<std::string> try_parse_arguments(int argc, char** argv, double& p_trans, double& trans_scaler,
                                               uint32_t& n_runs, uint32_t& n_days, uint32_t& n_seeded_slas,
                                               double& p_seeded_agents, double& p_pop_seeded,
                                               std::string& database_output, std::string& database_input,
                                               bool& reuse_seed_flag,
                                               std::string& SD_intervention_input_fname,
                                               std::string& Pharm_intervention_input_fname,
                                               std::string& Parameter_input_fname) {
  static const option long_options[] = {
      {"ptrans", required_argument, nullptr, 'p'},
      {"scaler", required_argument, nullptr, 't'},
      {"runs", required_argument, nullptr, 'r'},
      {"days", required_argument, nullptr, 'd'},
      {"slas", required_argument, nullptr, 's'},
      {"agents", required_argument, nullptr, 'a'},
      {"proportion", required_argument, nullptr, 'c'},
      {"database_output", required_argument, nullptr, 'b'},
      {"database_input", required_argument, nullptr, 'f'},
      {"reuse_seed", required_argument, nullptr, 'u'},
      {"SD_intervention_input_fname", required_argument, nullptr, 'q'},
      {"Pharm_intervention_input_fname", required_argument, nullptr, 'V'},
      {"Parameter_input_fname", required_argument, nullptr, 'P'},
      {"quiet", no_argument, nullptr, kQuiet},
      {"progress", no_argument, nullptr, kProgress},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0;  // full re-initialisation, so the parser can be called more than once
  // The echo of the options is held until --quiet, wherever it stands, is known.
  std::string echo;
  auto print_echo = [&] {
    if (!quiet_log) std::cout << echo << std::flush;
  };
  auto fail = [&](char letter, const char* value) {
    print_echo();
    return bad_value(letter, value);
  };
  for (;;) {
    int index = 0;
    const int c = getopt_long(argc, argv, "p:t:r:d:s:a:c:b:f:u:q:V:P:", long_options, &index);
    if (c == -1) break;
    if (c == '?' || c == ':') continue;  // the parser has printed its diagnostic
    const char letter = static_cast<char>(c);
    const char* value = optarg;
    int32_t i = 0;
    switch (c) {
      case kQuiet:
        quiet_log = true;
        continue;
      case kProgress:
        show_progress = true;
        continue;
      case 'p':
        if (!read_float(value, p_trans)) return fail(letter, value);
        break;
      case 't':
        if (!read_float(value, trans_scaler)) return fail(letter, value);
        break;
      case 'a':
        if (!read_float(value, p_seeded_agents)) return fail(letter, value);
        break;
      case 'c':
        if (!read_float(value, p_pop_seeded)) return fail(letter, value);
        break;
      case 'r':
      case 'd':
      case 's':
      case 'u':
        if (!read_int(value, i)) return fail(letter, value);
        if (c == 'r') n_runs = static_cast<uint32_t>(i);
        if (c == 'd') n_days = static_cast<uint32_t>(i);
        if (c == 's') n_seeded_slas = static_cast<uint32_t>(i);
        if (c == 'u') reuse_seed_flag = i != 0;
        break;
      case 'b': database_output = value; break;
      case 'f': database_input = value; break;
      case 'q': SD_intervention_input_fname = value; break;
      case 'V': Pharm_intervention_input_fname = value; break;
      case 'P': Parameter_input_fname = value; break;
      default: continue;
    }
    echo += fmt::cat("option -", letter, " with value `", value, "'\n");
  }
  if (optind < argc) {
    echo += "Non-option ARGV-elements: ";
    while (optind < argc) echo += fmt::cat(argv[optind++], ", ");
    echo += '\n';
  }
  print_echo();
  return std::nullopt;
}

void parse_arguments(int argc, char** argv, double& p_trans, double& trans_scaler, uint32_t& n_runs,
                     uint32_t& n_days, uint32_t& n_seeded_slas, double& p_seeded_agents,
                     double& p_pop_seeded, std::string& database_output, std::string& database_input,
                     bool& reuse_seed_flag, std::string& SD_intervention_input_fname,
                     std::string& Pharm_intervention_input_fname, std::string& Parameter_input_fname) {
  const auto error = try_parse_arguments(
      argc, argv, p_trans, trans_scaler, n_runs, n_days, n_seeded_slas, p_seeded_agents, p_pop_seeded,
      database_output, database_input, reuse_seed_flag, SD_intervention_input_fname,
      Pharm_intervention_input_fname, Parameter_input_fname);
  if (error) fatal(*error);
}

std::string start_banner(const Settings& s) {
  return fmt::cat("Starting simulations with following settings:", "\n\toutput directory: ", s.database_output,
                  "\n\tinput directory: ", s.database_input, "\n\tReuse_seed: ", reuse_seed ? 1 : 0,
                  "\n\tRuns: ", s.n_runs, "\n\tDays per run: ", s.n_days, "\n\tP(transmission): ", s.p_trans,
                  "\n\tTransmission Scaler: ", s.trans_scaler, "\n\tSLAs infected: ", s.n_slas_to_infect,
                  "\n\tAgents infected per SLA: ", s.p_agents_to_infect_in_sla,
                  "\n\tProportion of population to infect: ", s.p_pop_to_infect, "\n");
}

SeedType choose_seed_type(double p_pop_to_infect, double p_agents_to_infect_in_sla) {
  if (p_pop_to_infect > 0.0) return SeedTypes::PopulationRandom;
  if (p_agents_to_infect_in_sla > 0.0) return SeedTypes::NumberOfSLAs;
  return SeedTypes::Airport;
}

std::string population_label(const std::string& pop_fname) {
  // Only the file name is searched: a capital L in a folder name would put a "/"
  // into the label and name a folder that cannot exist.
  const size_t slash = pop_fname.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t L = pop_fname.rfind('L');
  if (L == std::string::npos || L < name_start) return "";
  const size_t dot = pop_fname.rfind('.');
  const size_t stop = (dot == std::string::npos || dot < L) ? pop_fname.size() : dot;
  return "_L" + pop_fname.substr(L + 1, stop - (L + 1));
}

std::string results_folder_name(const Settings& s, SeedType type, const std::string& time_stamp) {
  std::string name =
      fmt::cat(s.database_output, "results/", "P", s.p_trans, "_T", s.trans_scaler, "_D", time_stamp);
  if (type == SeedTypes::Airport) {
    name += "_AP";
  } else if (type == SeedTypes::NumberOfSLAs) {
    name += fmt::cat("_S", s.n_slas_to_infect, "_A", s.p_agents_to_infect_in_sla);
  } else {
    name += fmt::cat("_PP", s.p_pop_to_infect);
  }
  name += population_label(s.pop_fname);
  for (char& c : name) {
    if (c == '.') c = '-';
  }
  return name;
}

std::string time_stamp_now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const time_t seconds = tv.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(buf, n);
}

int makeDir(const std::string& dir) {
  const int r = ::mkdir(dir.c_str(), 0775);
  if (r != 0) {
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
