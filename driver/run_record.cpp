#include "driver/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/interrupts.h"
#include "base/out_file.h"
#include "base/parameters.h"
#include "driver/settings.h"
#include "driver/version.h"
#include "model/statistics.h"

namespace run_record {
namespace {

using nlohmann::ordered_json;

struct Record {
  // Everything but the lock, as a new record starts.
  void clear() {
    active = write_failed = false;
    path.clear();
    doc = ordered_json();
  }

  bool active = false;
  bool write_failed = false;
  std::string path;
  // Keeps keys in the order of insertion, so start() sets the layout of the file.
  ordered_json doc;
  // Runs on worker threads report at once.
  std::recursive_mutex lock;
};

// The record of a run, by its number, or nullptr.
ordered_json* run_entry(Record& r, uint32_t run) {
  // On a cleared record "runs" is null and the loop makes no pass. The pointer returned is good
  // only until the next insertion into the array, so callers use it under the lock.
  for (ordered_json& e : r.doc["runs"]) {
    if (e["run"] == run) return &e;
  }
  return nullptr;
}

Record& rec() {
  static Record r;
  return r;
}

std::string iso_time_now() {
  std::string s = local_time_now("%Y-%m-%dT%H:%M:%S%z");
  // "+0100" as "+01:00"
  if (s.size() >= 5) s.insert(s.end() - 2, ':');
  return s;
}

// The process's own peak resident size, which a forked child does not share
// with its parent (unlike the rusage figure).
ordered_json peak_memory_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // A prefix test: rfind may match only at position 0. stoull skips the blanks and stops at the
    // unit, so "VmHWM:   5120 kB" gives 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  // Becomes a JSON null where /proc or the line is absent.
  return nullptr;
}

const char* seed_type_name(SeedType t) {
  switch (t) {
    case SeedTypes::Airport:
      return "Airport";
    case SeedTypes::NumberOfSLAs:
      return "NumberOfSLAs";
    case SeedTypes::PopulationRandom:
      return "PopulationRandom";
  }
  return "unknown";
}

// Found: it can be opened for reading, as the parameter reader tests it; without
// blocking on a FIFO.
ordered_json parameter_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return {{"path", path}, {"found", fd >= 0}};
}

ordered_json parameters(const Parameters& p) {
  ordered_json out = ordered_json::object();
  for (const ParameterEntry& e : parameter_table()) {
    if (e.is_option()) continue;  // under "settings", as typed
    // Whether the vaccination list was given, as the vaccination pass reads it.
    if (e.is_list() && std::string_view(e.name) == "vac_SLAs") out["vac_SLA_bool"] = p.vac_SLA_bool;
    std::visit([&](auto field) { out[e.name] = p.*field; }, e.field);
  }
  return out;
}

// These two values change as the execution goes on, so they are taken afresh for every text
// produced, by write() and text() alike.
void refresh() {
  Record& r = rec();
  r.doc["warnings"] = warnings_so_far();
  r.doc["peak_memory_kib"] = peak_memory_kib();
}

// On a full file system or past a file-size limit no new file can be made: the
// last record overwrites the one there in the room that one has, without its
// indentation if need be, so that the folder does not say "running" for ever.
// Only where it fits, so that the file is never left cut short.
bool rewrite_in_place(const std::string& path, const ordered_json& doc, std::string text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && text.size() > static_cast<size_t>(st.st_size))
    text = doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
  ok = ok && text.size() <= static_cast<size_t>(st.st_size);
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  return ::close(fd) == 0 && ok;
}

void write() {
  Record& r = rec();
  if (!r.active) return;
  refresh();
  // Paths and arguments need not be UTF-8; such bytes are replaced, not fatal.
  const std::string text = r.doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
  std::string err = write_file_atomically(r.path, text);
  if (!err.empty() && r.doc["status"] != "running" && rewrite_in_place(r.path, r.doc, text))
    err.clear();
  if (!err.empty() && !r.write_failed) {
    // One line, and the execution goes on without an up-to-date record.
    r.write_failed = true;
    std::cout.flush();
    std::cerr << "Could not " << err << "; going on without the run record." << std::endl;
  }
}

// Changes the document only. Callers add their own fields, such as the reason, before a single
// write(). Runs already ended keep their status: with run 0 complete and run 1 running, "failed"
// changes run 1 alone.
void finish(const char* status) {
  Record& r = rec();
  // Every run still open ends with the execution.
  for (ordered_json& e : r.doc["runs"]) {
    if (e["status"] == "running") e["status"] = status;
  }
  r.doc["status"] = status;
  r.doc["end_time"] = iso_time_now();
}

void on_fatal(const std::string& line) { failed(line); }

// A failed write to standard output (a full disk, /dev/full) is known only at
// the end; a closed pipe has already ended the process through SIGPIPE.
std::string standard_output_failure() {
  std::cout.flush();
  const bool failed = !std::cout || std::ferror(stdout) != 0;
  int err = standard_output_error();
  if (err == 0 && std::fflush(stdout) != 0) err = errno;
  // The failed bytes are gone; an empty write often still tells the reason.
  if (failed && err == 0 && ::write(STDOUT_FILENO, "", 0) < 0) err = errno;
  if (!failed && err == 0) return {};
  return err == 0 ? "Could not write standard output."
                  : fmt::cat("Could not write standard output: ", std::strerror(err));
}

}  // namespace

void start(const Settings& s, int argc, char** argv) {
  Record& r = rec();
  r.clear();
  r.active = true;
  r.path = s.base_dir + "/run.json";
  ordered_json& d = r.doc;
  d["program"] = {
      {"name", "epiregion"}, {"version", build_info::version}, {"commit", build_info::commit}};
  ordered_json args = ordered_json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  d["command_line"] = args;
  ordered_json settings = ordered_json::object();
  for (const ParameterEntry& e : parameter_table()) {
    if (e.is_option())
      std::visit([&](auto field) { settings[e.name] = s.parameters.*field; }, e.field);
  }
  settings.update({
      {"n_runs", s.n_runs},
      {"n_days", s.n_days},
      {"n_slas_to_infect", s.n_slas_to_infect},
      {"p_agents_to_infect_in_sla", s.p_agents_to_infect_in_sla},
      {"p_pop_to_infect", s.p_pop_to_infect},
      {"reuse_seed", s.reuse_seed},
      {"threads", s.threads},
      {"name", s.name.empty() ? ordered_json(nullptr) : ordered_json(s.name)},
      {"transmissions", s.transmissions},
      {"database_input", s.database_input},
      {"database_output", s.database_output},
      {"pop_fname", s.pop_fname},
      {"parameter_files",
       {{"general",
         parameter_file(s.database_input + "Parameter_input/" + s.Parameter_input_fname)},
        {"pharmaceutical", parameter_file(s.database_input + "Pharm_intervention_input/" +
                                          s.Pharm_intervention_input_fname)},
        {"intervention", parameter_file(s.database_input + "SD_intervention_input/" +
                                        s.SD_intervention_input_fname)}}},
  });
  d["settings"] = settings;
  d["seed_type"] = seed_type_name(s.seed_type);
  d["parameters"] = nullptr;
  d["population"] = nullptr;
  d["warnings"] = ordered_json::array();
  d["runs"] = ordered_json::array();
  d["status"] = "running";
  d["start_time"] = iso_time_now();
  d["end_time"] = nullptr;
  d["peak_memory_kib"] = nullptr;
  set_fatal_observer(on_fatal);
  write();
}

void population_read(const agent_map_type& agents, const Groups& groups) {
  Record& r = rec();
  if (!r.active) return;
  // The braces zero the counts. The age group serves directly as the index, so AgeCounts must have
  // a slot for every group.
  AgeCounts by_age{};
  for (const Agent& a : agents) ++by_age[static_cast<size_t>(a.getAgeGroup())];
  r.doc["population"] = {
      {"agents", agents.size()},
      {"agents_by_age_group", by_age},
      {"households", groups.households.size()},
      {"household_clusters", groups.household_clusters.size()},
      {"census_districts", groups.census_districts.size()},
      {"slas", groups.statistical_local_areas.size()},
      {"workplaces", groups.working_groups.size()},
      {"schools", groups.schools.size()},
  };
  write();
}

// Without an active record the parameters still enter the document, where text() shows them, but
// no file is written.
void parameters_read(const Parameters& p) {
  Record& r = rec();
  r.doc["parameters"] = parameters(p);
  write();
}

void run_started(uint32_t run, uint32_t seed, const std::string& folder) {
  Record& r = rec();
  const std::lock_guard<std::recursive_mutex> hold(r.lock);
  if (!r.active) return;
  // Only the last path component is recorded: "out/run_3" gives "run_3", and a name without a
  // slash is kept whole.
  const size_t slash = folder.rfind('/');
  ordered_json& runs = r.doc["runs"];
  // In the order of the runs, whichever thread starts first.
  size_t at = 0;
  while (at < runs.size() && runs[at]["run"] < run) ++at;
  const ordered_json entry = {
      {"run", run},
      {"seed", seed},
      {"folder", slash == std::string::npos ? folder : folder.substr(slash + 1)},
      {"days_simulated", 0},
      {"status", "running"}};
  // With runs 0 and 2 present, run 1 stops the search at index 1 and goes between them.
  runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(at), entry);
  write();
}

// Changes memory only; the count reaches the file with the next write(). A run without an entry is
// ignored.
void day_ended(uint32_t run, uint32_t days_simulated) {
  Record& r = rec();
  const std::lock_guard<std::recursive_mutex> hold(r.lock);
  if (ordered_json* e = run_entry(r, run)) (*e)["days_simulated"] = days_simulated;
}

void run_ended(uint32_t run) {
  Record& r = rec();
  const std::lock_guard<std::recursive_mutex> hold(r.lock);
  ordered_json* e = run_entry(r, run);
  // A run that failed() or interrupted() has already closed keeps that status, even if its thread
  // gets here afterwards.
  if (e == nullptr || (*e)["status"] != "running") return;
  (*e)["status"] = "complete";
  write();
}

void run_dropped(uint32_t run) {
  Record& r = rec();
  const std::lock_guard<std::recursive_mutex> hold(r.lock);
  ordered_json& runs = r.doc["runs"];
  for (auto e = runs.begin(); e != runs.end(); ++e) {
    if ((*e)["run"] == run) {
      runs.erase(e);
      write();
      return;
    }
  }
}

void complete() {
  if (!rec().active) return;
  finish("complete");
  write();
  // Cleared after the write, since write() tests it.
  rec().active = false;
}

// Reached directly or through on_fatal(). The lock is recursive, so a thread that already holds it
// can enter here without blocking on itself.
void failed(const std::string& reason) {
  Record& r = rec();
  const std::lock_guard<std::recursive_mutex> hold(r.lock);
  if (!r.active) return;
  finish("failed");
  r.doc["reason"] = reason;
  write();
  r.active = false;
}

// Takes a lock and allocates memory, so it belongs in ordinary code and not inside a signal
// handler.
void interrupted(int sig) {
  Record& r = rec();
  const std::lock_guard<std::recursive_mutex> hold(r.lock);
  if (!r.active) return;
  finish("interrupted");
  r.doc["signal"] = sig;
  r.doc["signal_name"] = interrupts::signal_name(sig);
  write();
  r.active = false;
}

// The checks come before complete(), which deactivates the record and would turn a later failed()
// into a no-op. A standard output failure is tested first and so becomes the reason if output
// files failed too.
int finish_execution() {
  const std::string stdout_failure = standard_output_failure();
  if (!stdout_failure.empty()) {
    std::cerr << stdout_failure << std::endl;
    failed(stdout_failure);
    return 1;
  }
  if (output_failed()) {
    failed(first_output_failure());
    return 1;
  }
  complete();
  return 0;
}

int finish_without_record(int status) {
  const std::string stdout_failure = standard_output_failure();
  if (stdout_failure.empty()) return status;
  std::cerr << stdout_failure << std::endl;
  return 1;
}

std::string text() {
  refresh();
  return rec().doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

void reset() {
  // Detached first, so a later fatal error no longer reaches the emptied record.
  set_fatal_observer(nullptr);
  rec().clear();
}

}  // namespace run_record
