/*
 * Tests the JSON record that describes a program execution, and the atomic file writing in
 * base/atomic_file.h. The fixture starts a record in a temporary folder; the tests then report
 * events such as parameters read, runs started, days ended or an interruption, and parse run.json
 * from disk after them. The record is kept as state of the process, so it is started before and
 * reset after each fixture test. The last two tests work on plain files and look at what a write
 * replaces, leaves behind and cleans up.
 */
#include "driver/run_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/parameters.h"
#include "tests/temp_dir.h"

namespace {

using json = nlohmann::ordered_json;

// Returns the keys in file order. This relies on ordered_json, which keeps the order of insertion;
// the default nlohmann type sorts its keys and would hide a change of order.
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> out;
  for (const auto& item : j.items()) out.push_back(item.key());
  return out;
}

class RunRecordTest : public testing::Test {
 protected:
  // The input file has to exist before start, because the record notes for each parameter file
  // whether it was found. Only the general one is written, so the tests see both answers. Old
  // warnings are cleared since the record lists them.
  void SetUp() override {
    clear_warnings();
    s_.base_dir = dir_.path();
    s_.database_input = dir_.path() + "/in/";
    dir_.write("in/Parameter_input/Parameter_input.dat", "latent_period: 1\n");
    char* argv[] = {const_cast<char*>("epiregion"), const_cast<char*>("-d"),
                    const_cast<char*>("5")};
    run_record::start(s_, 3, argv);
  }
  void TearDown() override { run_record::reset(); }
  // Reads the file afresh on each call, so a test sees what has reached the disk and not what the
  // module holds in memory.
  json written() const { return json::parse(read_file(dir_.file("run.json"))); }

  Parameters p_;
  TempDir dir_;
  Settings s_;
};

// Tools read the record by these keys: their names and order are fixed.
TEST_F(RunRecordTest, KeysAreTheDocumentedOnesInOrder) {
  // Taken straight after start: the file already exists, and what is not yet known is present as
  // null, so the set of keys does not depend on how far the program got.
  const json r = written();
  EXPECT_EQ(keys_of(r),
            (std::vector<std::string>{"program", "command_line", "settings", "seed_type",
                                      "parameters", "population", "warnings", "runs", "status",
                                      "start_time", "end_time", "peak_memory_kib"}));
  EXPECT_EQ(
      keys_of(r["settings"]),
      (std::vector<std::string>{"p_trans", "trans_scaler", "n_runs", "n_days", "n_slas_to_infect",
                                "p_agents_to_infect_in_sla", "p_pop_to_infect", "reuse_seed",
                                "threads", "name", "transmissions", "database_input",
                                "database_output", "pop_fname", "parameter_files"}));
  EXPECT_EQ(
      r["settings"]["parameter_files"]["general"],
      json({{"path", s_.database_input + "Parameter_input/Parameter_input.dat"}, {"found", true}}));
  EXPECT_EQ(r["settings"]["parameter_files"]["pharmaceutical"]["found"], false);
  EXPECT_EQ(r["command_line"], json({"epiregion", "-d", "5"}));
  EXPECT_EQ(r["status"], "running");
  EXPECT_TRUE(r["parameters"].is_null());
  EXPECT_TRUE(r["population"].is_null());
  EXPECT_TRUE(r["end_time"].is_null());
  EXPECT_GT(r["peak_memory_kib"].get<int64_t>(), 0);
}

// The table's file entries under "parameters" in its order, the options' under
// "settings" (first, as before they were entries).
TEST_F(RunRecordTest, TableEntriesAreRecordedWhereTheirSourceSays) {
  run_record::parameters_read(p_);
  const json r = written();
  std::vector<std::string> options, files;
  for (const ParameterEntry& e : parameter_table()) {
    // vac_SLA_bool is no entry of the table, but the record places it directly before vac_SLAs, so
    // the expected list has to insert it there.
    if (!e.is_option() && e.is_list() && std::string(e.name) == "vac_SLAs")
      files.push_back("vac_SLA_bool");
    (e.is_option() ? options : files).push_back(e.name);
  }
  EXPECT_EQ(keys_of(r["parameters"]), files);
  const auto settings = keys_of(r["settings"]);
  // Compares only the leading settings; the ones after the options, such as n_runs, do not come
  // from the table.
  EXPECT_EQ(std::vector<std::string>(settings.begin(), settings.begin() + options.size()), options);
}

TEST_F(RunRecordTest, ParametersIncludeThoseTheSettingsRecordLacks) {
  p_.latent_period = 1.5;
  p_.vac_SLAs = {10000, 10005};
  run_record::parameters_read(p_);
  const json p = written()["parameters"];
  EXPECT_EQ(p["latent_period"], 1.5);
  EXPECT_EQ(p["p_parent_stays_home"], 0.25);
  EXPECT_EQ(p["vac_SLAs"], json({10000, 10005}));
  // An empty list is written as [], not left out or null. The flag below is a number and
  // pharm_intervention a JSON boolean, so the types differ between the two.
  EXPECT_EQ(p["AV_SLAs"], json::array());
  EXPECT_EQ(p["vac_SLA_bool"], 0);
  EXPECT_EQ(p["pharm_intervention"], true);
}

// How the execution ended, with what a reader needs beside the status.
TEST_F(RunRecordTest, EndingsCarryTheirDetails) {
  // A run is reported with its index, seed and folder. The full path goes in, but the record keeps
  // only the last part of it.
  run_record::run_started(0, 42, dir_.path() + "/R0_D2024-01-01_00-00-00");
  run_record::day_ended(0, 7);
  warn("Line 3 of x.dat: something odd");
  // The argument is the signal number. The run still under way takes the status "interrupted" too,
  // and keeps its 7 simulated days.
  run_record::interrupted(15);
  json r = written();
  EXPECT_EQ(r["status"], "interrupted");
  EXPECT_EQ(r["signal"], 15);
  EXPECT_EQ(r["signal_name"], "SIGTERM");
  EXPECT_EQ(r["runs"], json::parse(R"([{"run": 0, "seed": 42, "folder": "R0_D2024-01-01_00-00-00",
                                       "days_simulated": 7, "status": "interrupted"}])"));
  EXPECT_EQ(r["warnings"], json({"Line 3 of x.dat: something odd"}));
  EXPECT_FALSE(r["end_time"].is_null());
  // Once ended, nothing changes it.
  run_record::complete();
  EXPECT_EQ(written()["status"], "interrupted");
}

// Runs on several threads start and end in any order; the record lists them in
// run order, and an interruption ends only those still running.
TEST_F(RunRecordTest, RunsAreListedInRunOrderAndEndEachByItself) {
  // Started in the order 2, 0, 1 so that listing by start time would fail the check on the
  // indexes.
  run_record::run_started(2, 7, dir_.path() + "/R2");
  run_record::run_started(0, 5, dir_.path() + "/R0");
  run_record::run_started(1, 6, dir_.path() + "/R1");
  run_record::day_ended(2, 3);
  run_record::run_ended(2);
  run_record::day_ended(0, 4);
  // This 2 is a signal number, not run 2, which has already ended and must stay "complete" with
  // its 3 days.
  run_record::interrupted(2);
  const json runs = written()["runs"];
  ASSERT_EQ(runs.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(runs[i]["run"], i);
  EXPECT_EQ(runs[0]["status"], "interrupted");
  EXPECT_EQ(runs[0]["days_simulated"], 4);
  EXPECT_EQ(runs[1]["status"], "interrupted");
  EXPECT_EQ(runs[2]["status"], "complete");
  EXPECT_EQ(runs[2]["days_simulated"], 3);
}

TEST_F(RunRecordTest, AFatalErrorIsRecordedAsTheReason) {
  // fatal ends the process, so it runs in a child. The child writes the reason to the same
  // run.json, and the parent then reads it there; the parent's own record in memory is still
  // running.
  EXPECT_EXIT(fatal("Cannot seed 9 SLAs: the region has only 4 SLAs."), testing::ExitedWithCode(1),
              "Cannot seed 9 SLAs");
  const json r = written();
  EXPECT_EQ(r["status"], "failed");
  EXPECT_EQ(r["reason"], "Cannot seed 9 SLAs: the region has only 4 SLAs.");
}

// Whatever sits at the path is replaced, never opened or written through; on
// failure nothing is left beside it.
TEST(AtomicFileTest, ReplacesWhatIsPlantedAndLeavesNothingOnFailure) {
  TempDir dir;
  const std::string target = dir.write("target", "keep\n");
  const std::string path = dir.file("record");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // Under this mask a newly created file would normally lose all group and other rights. The check
  // for 0644 below therefore shows that the mode is set explicitly.
  const mode_t old_mask = ::umask(077);
  EXPECT_EQ(write_file_atomically(path, "new\n"), "");
  ::umask(old_mask);
  struct stat st {};
  // lstat looks at the path itself; stat would follow a link and report a regular file even if the
  // symlink were still there.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(read_file(path), "new\n");
  EXPECT_EQ(read_file(target), "keep\n");

  std::filesystem::create_directory(dir.file("a_folder"));
  std::filesystem::create_directory(dir.file("a_folder/x"));
  // A file cannot be renamed over a directory, so this fails in the last step, after the temporary
  // file was made. The next write fails earlier, when creating it. The first word of the returned
  // text tells the two apart.
  const std::string err = write_file_atomically(dir.file("a_folder"), "text");
  EXPECT_EQ(err.rfind("replace " + dir.file("a_folder") + ": ", 0), 0u) << err;
  EXPECT_EQ(write_file_atomically(dir.file("missing/record"), "text").rfind("create ", 0), 0u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Directory iteration includes hidden files, so a leftover temporary would show up here.
  EXPECT_EQ(names, (std::vector<std::string>{"a_folder", "record", "target"}));
}

// The temporary file is hidden; one a killed writer left is removed at the next
// write of the path, one whose writer lives or that was touched lately is not.
TEST(AtomicFileTest, TemporariesAreHiddenAndAKilledWritersAreRemovedAtTheNextWrite) {
  TempDir dir;
  const std::string path = dir.file("record");
  // Sorted because directory iteration has no defined order.
  const auto names = [&dir] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  {
    // Left without being completed, so the temporary is all there is to see. It goes when the
    // object does at the end of the block, as the final listing confirms.
    AtomicFile open_one(dir.file("open"));
    open_one.write("part");
    const std::vector<std::string> now = names();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].rfind(".open.tmp-" + std::to_string(::getpid()) + "-", 0), 0u) << now[0];
  }
  // Provides the id of a process that has certainly ended. Waiting for the child matters: until
  // then it stays in the process table and could still count as living.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = ".record.tmp-" + std::to_string(child) + "-AbCdEf";
  const std::string dead_lately = ".record.tmp-" + std::to_string(child) + "-GhIjKl";
  // The parent process is alive and is not this one, so it stands for another writer still at
  // work.
  const std::string alive = ".record.tmp-" + std::to_string(::getppid()) + "-MnOpQr";
  for (const std::string& n : {dead, dead_lately, alive}) dir.write(n, "{");
  // Two minutes in the past, for both access and modification time. Ageing dead and alive but not
  // dead_lately leaves one difference in each comparison: only the writer separates the first two,
  // only the age separates dead from dead_lately.
  const timespec old_times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
  for (const std::string& n : {dead, alive})
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(n).c_str(), old_times, 0), 0);
  EXPECT_EQ(write_file_atomically(path, "new\n"), "");
  // The second write runs over an existing record and must spare the same two temporaries again.
  EXPECT_EQ(write_file_atomically(path, "newer\n"), "");
  std::vector<std::string> kept{alive, dead_lately, "record"};
  // The process ids decide how the two hidden names sort, so the expected list cannot be written
  // in a fixed order.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(read_file(path), "newer\n");
}

}  // namespace
