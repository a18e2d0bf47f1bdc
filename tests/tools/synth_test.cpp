/*
 * Runs the region generator and checks what it leaves on disk: files whose ids must refer to one
 * another, parameter files whose keys must match the simulator's own table, and errors that must
 * come as one line. Most runs call the generator inside the test process with the output captured;
 * the file-size and signal tests start the built binary through a shell, since they need a process
 * of its own. Each test that writes files works in a scratch folder and reads them back through a
 * few strict or lenient readers. The region test reads the files from the largest areas down to
 * the people, so that the ids a row refers to are already collected.
 */
#include "tools/synth/synth.h"

#include "base/parameters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Records = std::vector<std::vector<int64_t>>;

namespace {

// Per-test scratch folder, removed with everything in it at the end of the test.
class Scratch {
 public:
  // Must be built inside a running test, as the folder takes its name from the current test. The
  // folder itself is not created here, only its path is chosen and cleared.
  Scratch() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("synth_test_") + info->test_suite_name() + "_" + info->name();
    // Parameterized tests have slashes in both suite and test name, such as "Sizes/RegionTest";
    // left in, they would nest folders, and removing the root would leave the outer ones behind.
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id keeps two builds' runs of the same test apart.
    root_ = fs::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()));
    // Process ids come round again, so a run that was killed may have left a folder of the same
    // name.
    fs::remove_all(root_);
  }
  ~Scratch() { fs::remove_all(root_); }
  fs::path operator/(const std::string& sub) const { return root_ / sub; }

 private:
  fs::path root_;
};

// A file that cannot be opened reads as an empty string, so callers check existence or the exit
// code where the difference matters. Binary mode keeps the bytes as written for exact comparisons.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Strict reader: integers separated by single spaces, every line ended by "\n".
Records read_records(const fs::path& p, size_t fields) {
  // With fields at 0 the rows may have differing lengths. Failures here are non-fatal checks,
  // because the fatal ASSERT macros only work in functions that return void; the caller gets
  // whatever rows were read.
  const std::string text = read_file(p);
  Records out;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << p;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<int64_t> r;
    size_t pos = 0;
    // The bound includes the line's end so that a trailing space or an empty line yields an empty
    // token and fails. For "3 14" the tokens end at 1 and 4, and pos becomes 2 and then 5, which
    // stops the loop.
    while (pos <= line.size()) {
      const size_t end = std::min(line.find(' ', pos), line.size());
      const std::string tok = line.substr(pos, end - pos);
      const bool digits = !tok.empty() && tok.find_first_not_of("-0123456789") == std::string::npos;
      if (!digits) {
        ADD_FAILURE() << p << ": bad line '" << line << "'";
        return out;
      }
      r.push_back(std::stoll(tok));
      pos = end + 1;
    }
    if (fields) {
      EXPECT_EQ(r.size(), fields) << p << ": " << line;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Calls the generator's entry point as a shell would, with a program name first and a null pointer
// last. The arguments are taken by value because argv needs writable characters that stay alive
// during the call.
int run_main(std::vector<std::string> args, std::string* err = nullptr,
             std::string* out = nullptr) {
  // Has to come before the pointers are taken: inserting moves the strings, and pointers into them
  // would dangle.
  args.insert(args.begin(), "epiregion-synth");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int rc = synth::synth_main(static_cast<int>(args.size()), argv.data());
  // Both captures are ended whether or not the caller wants the text, since googletest allows only
  // one capture of a stream at a time and the next run starts new ones.
  const std::string e = testing::internal::GetCapturedStderr();
  const std::string o = testing::internal::GetCapturedStdout();
  if (err) *err = e;
  if (out) *out = o;
  return rc;
}

// Paths relative to the region folder. The scenario files and the influenza preset are not in this
// list; tests of their own read them.
const char* const kFiles[] = {
    "SLA.dat",
    "CDinSLA.dat",
    "DZinSLA.dat",
    "WG.dat",
    "SCHOOLinDZ.dat",
    "population.dat",
    "SeedSLAs.dat",
    "loaded_seed.dat",
    "Parameter_input/Parameter_input.dat",
    "Pharm_intervention_input/pharm_intervention_input.dat",
    "SD_intervention_input/SD_intervention_input.dat",
};

// One region to generate; slas of 0 leaves the number to the generator, and the test then expects
// what auto_slas gives for that many agents.
struct RegionCase {
  uint64_t agents;
  uint32_t slas;
  uint32_t seed;
};

// Found by googletest through the type's namespace, so a failing case is named by its values
// instead of its raw bytes.
void PrintTo(const RegionCase& c, std::ostream* os) {
  *os << c.agents << " agents, " << c.slas << " SLAs, seed " << c.seed;
}

class RegionTest : public testing::TestWithParam<RegionCase> {};

// Checks that every reference between the files resolves, that households are whole, and, for a
// large region, that ages, workplaces and districts have plausible sizes.
TEST_P(RegionTest, WritesConsistentRegion) {
  const RegionCase c = GetParam();
  const Scratch scratch;
  const fs::path dir = scratch / "region";
  std::string error;
  synth::SynthStats stats;
  // Fatal, since everything below reads the files this call writes.
  ASSERT_EQ(synth::write_region({c.agents, c.slas, c.seed, dir.string()}, error, &stats), 0)
      << error;
  for (const char* f : kFiles) EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;

  std::set<int64_t> slas, cds, dzs, workplaces, schools;
  // insert reports false for an id already in the set, so this line and the like ones below also
  // prove the ids unique.
  for (const auto& r : read_records(dir / "SLA.dat", 2)) EXPECT_TRUE(slas.insert(r[0]).second);
  EXPECT_EQ(slas.size(), c.slas ? c.slas : synth::auto_slas(c.agents));
  for (const auto& r : read_records(dir / "CDinSLA.dat", 2)) {
    EXPECT_TRUE(cds.insert(r[0]).second);
    EXPECT_TRUE(slas.count(r[1])) << r[1];
  }
  for (const auto& r : read_records(dir / "DZinSLA.dat", 2)) {
    EXPECT_TRUE(slas.count(r[0])) << r[0];
    EXPECT_TRUE(dzs.insert(r[1]).second);
  }
  for (const auto& r : read_records(dir / "WG.dat", 3)) {
    EXPECT_TRUE(dzs.count(r[0])) << r[0];
    EXPECT_GE(r[1], 1);
    EXPECT_GE(r[2], 1);
    // A row claims a run of ids, the first and how many. First 4 and count 3 claim 4, 5 and 6, so
    // another row starting at 6 fails here as an overlap.
    for (int64_t id = r[1]; id < r[1] + r[2]; ++id) EXPECT_TRUE(workplaces.insert(id).second) << id;
  }
  for (const auto& r : read_records(dir / "SCHOOLinDZ.dat", 3)) {
    // School ids must be positive because the population file stores them negated, in the same
    // column as workplace ids; 0 there means neither.
    EXPECT_GE(r[0], 1);
    EXPECT_TRUE(schools.insert(r[0]).second);
    EXPECT_TRUE(dzs.count(r[1])) << r[1];
  }

  // The columns, as checked below: age group, household, cluster, workplace or negated school,
  // census district.
  const Records people = read_records(dir / "population.dat", 5);
  ASSERT_EQ(people.size(), c.agents);
  std::map<int64_t, int64_t> workplace_members;
  std::set<int64_t> seen_households;
  std::map<int64_t, int64_t> cluster_cd;
  int64_t age_count[5] = {};
  // Each pass takes one household, the run of rows with the same household id from i up to j. A
  // household whose rows are not adjacent turns up in a second pass and fails the insert.
  for (size_t i = 0; i < people.size();) {
    const auto& head = people[i];
    EXPECT_TRUE(seen_households.insert(head[1]).second) << "household " << head[1] << " split";
    size_t j = i;
    bool adult = false;
    for (; j < people.size() && people[j][1] == head[1]; ++j) {
      const auto& p = people[j];
      ASSERT_GE(p[0], 0);
      ASSERT_LE(p[0], 4);
      ++age_count[p[0]];
      // Groups 2 to 4 count as adults, 0 and 1 as children; the household needs at least one
      // adult.
      adult |= p[0] >= 2;
      // Members must agree with the household's first row on cluster and district.
      EXPECT_EQ(p[2], head[2]);
      EXPECT_EQ(p[4], head[4]);
      EXPECT_TRUE(cds.count(p[4])) << p[4];
      if (p[3] > 0) {
        EXPECT_TRUE(workplaces.count(p[3])) << p[3];
        ++workplace_members[p[3]];
      } else if (p[3] < 0) {
        EXPECT_TRUE(schools.count(-p[3])) << p[3];
      }
    }
    EXPECT_GE(j - i, 1u);
    EXPECT_LE(j - i, 8u);
    EXPECT_TRUE(adult) << "household " << head[1] << " has no adult";
    // emplace keeps the first district stored for a cluster. If cluster 7 was first seen in
    // district 3 and a later household puts it in 4, the stored 3 differs and the check fails.
    const auto [it, fresh] = cluster_cd.emplace(head[2], head[4]);
    EXPECT_EQ(it->second, head[4]) << "cluster " << head[2] << " spans census districts";
    i = j;
  }
  EXPECT_EQ(stats.households, seen_households.size());

  // Rows vary in length: one positive number followed by at least one SLA id, hence no fixed field
  // count.
  const Records airports = read_records(dir / "SeedSLAs.dat", 0);
  EXPECT_GE(airports.size(), 1u);
  EXPECT_LE(airports.size(), 5u);
  for (const auto& r : airports) {
    ASSERT_GE(r.size(), 2u);
    EXPECT_GT(r[0], 0);
    for (size_t k = 1; k < r.size(); ++k) EXPECT_TRUE(slas.count(r[k])) << r[k];
  }
  const Records seeds = read_records(dir / "loaded_seed.dat", 1);
  EXPECT_GE(seeds.size(), 100u);
  for (const auto& r : seeds) {
    EXPECT_GT(r[0], 0);
    EXPECT_LT(r[0], 2147483646);
  }

  // Only large regions are expected to look like a population.
  if (c.agents >= 20000) {
    const double n = static_cast<double>(c.agents);
    // The shares add up to 1. With 20000 agents the tolerance of 0.02 lets each group be off by
    // 400 people.
    const double target[5] = {0.06, 0.17, 0.14, 0.46, 0.17};
    for (int a = 0; a < 5; ++a) EXPECT_NEAR(age_count[a] / n, target[a], 0.02) << "age " << a;
    int64_t workers = 0;
    for (const auto& [id, m] : workplace_members) workers += m;
    // Divides by all workplaces, those without members included, so many empty ones pull the mean
    // down.
    const double mean = static_cast<double>(workers) / static_cast<double>(workplaces.size());
    EXPECT_GT(mean, 12.0);
    EXPECT_LT(mean, 30.0);
    // The difference is the number of workplaces nobody was assigned to; with 1000 workplaces at
    // most 99 may be empty.
    EXPECT_LT(workplaces.size() - workplace_members.size(), workplaces.size() / 10);
    const double per_cd = n / static_cast<double>(cds.size());
    EXPECT_GT(per_cd, 200.0);
    EXPECT_LT(per_cd, 600.0);
  }
}

// Covers a single agent, as many SLAs as agents, a given number of SLAs and the automatic one.
// Only the case of 20000 agents reaches the population checks at the end of the test.
INSTANTIATE_TEST_SUITE_P(Sizes, RegionTest,
                         testing::Values(RegionCase{2000, 0, 1}, RegionCase{20000, 0, 7},
                                         RegionCase{3000, 5, 3}, RegionCase{40, 40, 2},
                                         RegionCase{1, 0, 9}),
                         [](const auto& info) {
                           // Names may hold only letters, digits and underscores, and must differ.
                           // The seed is not part of them, so two cases that differ by seed alone
                           // would clash.
                           return "agents" + std::to_string(info.param.agents) + "_slas" +
                                  std::to_string(info.param.slas);
                         });

// Folders a and b use the same count and seed through short and long options, one with a trailing
// slash; c changes only the seed and must give other people and other loaded seeds.
TEST(SynthTest, SameOptionsGiveSameBytesWhateverTheTrailingSlash) {
  const Scratch scratch;
  const fs::path a = scratch / "a", b = scratch / "b", c = scratch / "c";
  ASSERT_EQ(run_main({"-n", "3000", "-r", "5", "-o", a.string() + "/"}), 0);
  ASSERT_EQ(run_main({"--agents", "3000", "--seed", "5", "--out", b.string()}), 0);
  ASSERT_EQ(run_main({"-n", "3000", "-r", "6", "-o", c.string()}), 0);
  for (const char* f : kFiles) EXPECT_EQ(read_file(a / f), read_file(b / f)) << f;
  EXPECT_NE(read_file(a / "population.dat"), read_file(c / "population.dat"));
  EXPECT_NE(read_file(a / "loaded_seed.dat"), read_file(c / "loaded_seed.dat"));
}

TEST(SynthTest, ParameterFilesListEveryKeyOnce) {
  const Scratch scratch;
  const fs::path dir = scratch / "params";
  ASSERT_EQ(run_main({"-n", "100", "-o", dir.string()}), 0);
  // Collects the keys the simulator's table assigns to one file, in the table's spelling, which
  // includes the closing colon.
  const auto keys_of = [](ParameterSource file) {
    std::set<std::string> keys;
    // The SLA lists default to every SLA, which a file says by leaving them out.
    for (const ParameterEntry& e : parameter_table())
      if (e.source == file && !e.is_list()) keys.insert(e.key);
    return keys;
  };
  const struct {
    const char* file;
    std::set<std::string> keys;
    const char* sample;
  } files[] = {
      {"Parameter_input/Parameter_input.dat", keys_of(ParameterSource::General),
       "\nincubation_period_mu: 1.644\n"},
      {"Pharm_intervention_input/pharm_intervention_input.dat",
       keys_of(ParameterSource::Pharmaceutical), "\nVEs_2: 0.386\n"},
      {"SD_intervention_input/SD_intervention_input.dat", keys_of(ParameterSource::Intervention),
       "\nFoI_HQ_home: 2\n"},
  };
  for (const auto& f : files) {
    std::istringstream in(read_file(dir / f.file));
    std::set<std::string> keys;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const size_t sp = line.find(' ');
      ASSERT_NE(sp, std::string::npos) << line;
      // The first space must follow the colon directly, and the next check allows no second space,
      // so a line is exactly a key and one value.
      EXPECT_EQ(line[sp - 1], ':') << line;
      EXPECT_EQ(line.find(' ', sp + 1), std::string::npos) << line;
      EXPECT_TRUE(keys.insert(line.substr(0, sp)).second) << line;
    }
    // Comparing whole sets catches keys missing from the file as well as keys the table does not
    // know.
    EXPECT_EQ(keys, f.keys) << f.file;
    // The leading newline ties the sample to the start of a line, and the closing one to its full
    // value.
    EXPECT_NE(read_file(dir / f.file).find(f.sample), std::string::npos) << f.file;
  }
}

// "key: value" of a parameter file; comments and further words are skipped, as
// the simulator skips them.
std::map<std::string, std::string> parameter_values(const std::string& text) {
  std::istringstream in(text);
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, value;
    // A line with fewer than two words is ignored, and a key given twice keeps its last value, so
    // tests that care about duplicates must count lines themselves.
    if (words >> key >> value && key[0] != '#' && key.back() == ':') values[key] = value;
  }
  return values;
}

// Each scenario file must be a full parameter file equal to the defaults but for the listed
// changes, so a value altered by accident fails as surely as a missing one.
TEST(SynthTest, ScenarioFilesChangeOnlyTheirMeasures) {
  const Scratch scratch;
  const fs::path dir = scratch / "scenarios";
  ASSERT_EQ(run_main({"-n", "5000", "-o", dir.string()}), 0);
  const std::string sd = "SD_intervention_input/", pharm = "Pharm_intervention_input/";
  const auto sd_defaults = parameter_values(read_file(dir / (sd + "SD_intervention_input.dat")));
  const auto pharm_defaults =
      parameter_values(read_file(dir / (pharm + "pharm_intervention_input.dat")));
  const struct {
    std::string file;
    // A reference, so the two default maps above must outlive the table.
    const std::map<std::string, std::string>& defaults;
    std::map<std::string, std::string> changed;
  } cases[] = {
      {sd + "unmitigated.dat", sd_defaults, {{"SD_intervention:", "0"}}},
      {sd + "case_isolation.dat",
       sd_defaults,
       {{"SD_intervention:", "0"}, {"CI_intervention:", "1"}, {"HQ_intervention:", "1"}}},
      {sd + "school_closure.dat",
       sd_defaults,
       {{"SD_intervention:", "0"},
        {"School_closure:", "1"},
        {"n_detected_SC_trigger:", "100"},
        {"duration_SC:", "28"}}},
      {pharm + "no_vaccination.dat", pharm_defaults, {{"Pharm_intervention:", "0"}}},
      {pharm + "vaccination.dat",
       pharm_defaults,
       {{"n_vac_pre_epidemic_1:", "0"}, {"n_vac_per_week_1:", "100"}, {"n_vac_pre_epidemic_2:", "0"}}},
  };
  for (const auto& c : cases) {
    const std::string text = read_file(dir / c.file);
    EXPECT_EQ(text.rfind("# Scenario: ", 0), 0u) << c.file;
    // auto drops the reference and makes a copy; the changes of one scenario must not reach the
    // defaults the next one starts from.
    auto expected = c.defaults;
    for (const auto& [key, value] : c.changed) expected[key] = value;
    EXPECT_EQ(parameter_values(text), expected) << c.file;
  }
}

// The influenza preset: every general key, each after a note that cites its
// source (author, year, journal) or says the value is a choice, read by the
// simulator's reader without a warning.
TEST(SynthTest, InfluenzaPresetSourcesEveryValue) {
  const Scratch scratch;
  const fs::path dir = scratch / "flu";
  ASSERT_EQ(run_main({"-n", "500", "-o", dir.string()}), 0);
  const fs::path path = dir / "Parameter_input/influenza.dat";
  const std::string text = read_file(path);
  std::map<std::string, std::string> expected;
  // Starts from the table's defaults, lists included, so that a new general parameter is expected
  // in the preset without touching this test.
  for (const ParameterEntry& e : parameter_table())
    if (e.source == ParameterSource::General) expected[e.key] = e.default_text();
  expected["incubation_period_mu:"] = "0.336";
  expected["incubation_period_sig:"] = "0.412";
  expected["recovery_period_hi:"] = "5";
  expected["recovery_period_low:"] = "3";
  expected["child_symptomatic_fraction:"] = "0.67";
  expected["Detection:"] = "0.005";
  expected["Detection_asymp:"] = "0";
  EXPECT_EQ(parameter_values(text), expected);

  const std::regex year(R"(\b(19|20)\d\d\b)");
  const std::regex journal(R"(Lancet|N Engl J Med|Am J Epidemiol|Emerg Infect Dis)");
  std::istringstream in(text);
  // Gathers the comment lines directly above a key. A blank line or a key clears it, so one note
  // cannot vouch for two values.
  std::string note;
  size_t keys = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      note.clear();
    } else if (line[0] == '#') {
      note += line.substr(1);
    } else {
      ++keys;
      const bool sourced = std::regex_search(note, year) && std::regex_search(note, journal);
      EXPECT_TRUE(sourced || note.find("choice") != std::string::npos) << line << ": " << note;
      note.clear();
    }
  }
  // Counted by line, as the map compared above would hide a key listed twice.
  EXPECT_EQ(keys, expected.size());

  Parameters p;
  // Capturing stderr turns any warning of the reader into a failure of the comparison below.
  testing::internal::CaptureStderr();
  parse_Parameters(p, path.string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_DOUBLE_EQ(p.incubation_period_mu, 0.336);
  EXPECT_DOUBLE_EQ(p.recovery_period_low, 3);
  EXPECT_DOUBLE_EQ(p.child_symptomatic_fraction, 0.67);
  EXPECT_DOUBLE_EQ(p.Detection, 0.005);
}

// A command line that must be refused, and a piece of text its error message has to contain.
struct BadCase {
  std::vector<std::string> args;
  const char* mentions;
};

// The quotes keep an empty argument visible in the failure message.
void PrintTo(const BadCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << "'" << a << "' ";
}

class BadOptionsTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptionsTest, FailsWithOneLine) {
  std::string err, out;
  EXPECT_EQ(run_main(GetParam().args, &err, &out), 1);
  EXPECT_EQ(err.rfind("epiregion-synth: ", 0), 0u) << err;
  // Exactly one newline, together with the check that it is the last character, means the message
  // is a single complete line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_NE(err.find(GetParam().mentions), std::string::npos) << err;
  EXPECT_EQ(out, "");
}

// Never created: every case fails before anything is written.
const std::string kNowhere = testing::TempDir() + "synth_test_never_written";

// Covers text and trailing characters in numbers, values below or above the range, more SLAs than
// agents, missing or empty values, unknown options and stray words. The seed 4294967296 is 2 to
// the 32nd, one more than 32 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptionsTest,
    testing::Values(BadCase{{"-n", "abc", "-o", kNowhere}, "abc"},
                    BadCase{{"-n", "12x", "-o", kNowhere}, "12x"},
                    BadCase{{"-n", "-5", "-o", kNowhere}, "-5"},
                    BadCase{{"-n", "0", "-o", kNowhere}, "agents"},
                    BadCase{{"-n", "100000001", "-o", kNowhere}, "agents"},
                    BadCase{{"-n", "99999999999999999999999", "-o", kNowhere}, "agents"},
                    BadCase{{"-n", "10", "-s", "11", "-o", kNowhere}, "SLAs"},
                    BadCase{{"-s", "x", "-o", kNowhere}, "SLAs"},
                    BadCase{{"-r", "4294967296", "-o", kNowhere}, "seed"},
                    BadCase{{"-n", "10"}, "-o"}, BadCase{{"-o", ""}, "-o"},
                    BadCase{{"--bogus", "-o", kNowhere}, "--bogus"},
                    BadCase{{"-x", "-o", kNowhere}, "-x"}, BadCase{{"--help=3"}, "--help=3"},
                    BadCase{{"-o", kNowhere, "extra"}, "extra"},
                    BadCase{{"-o", kNowhere, "-n"}, "-n"}, BadCase{{"-o"}, "-o"}));

TEST(SynthTest, HelpGoesToStdout) {
  std::string err, out;
  EXPECT_EQ(run_main({"--help"}, &err, &out), 0);
  EXPECT_EQ(out.rfind("Usage: epiregion-synth", 0), 0u) << out;
  EXPECT_EQ(err, "");
}

TEST(SynthTest, UnwritableOutputNamesThePath) {
  const Scratch scratch;
  const fs::path dir = scratch / "blocked";
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file exists before the run. A
  // plain file in the middle of the path blocks the write even for root, which removed permissions
  // would not.
  std::ofstream(dir / "file") << "x";
  std::string err;
  EXPECT_EQ(run_main({"-n", "10", "-o", (dir / "file" / "region").string()}, &err), 1);
  EXPECT_EQ(err.rfind("epiregion-synth: ", 0), 0u) << err;
  EXPECT_NE(err.find((dir / "file").string()), std::string::npos) << err;
  EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Neither the scratch folder nor the parents of the target exist beforehand, so the generator has
// to create the whole chain.
TEST(SynthTest, CreatesMissingParentsAndReportsCounts) {
  const Scratch scratch;
  const fs::path dir = scratch / "deep/x/y";
  std::string out;
  ASSERT_EQ(run_main({"-n", "500", "-s", "2", "-o", dir.string()}, nullptr, &out), 0);
  EXPECT_NE(out.find("500 agents"), std::string::npos) << out;
  EXPECT_NE(out.find("2 SLAs"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(read_records(dir / "population.dat", 5).size(), 500u);
}

}  // namespace

namespace {

// Entries of a folder other than those named.
std::vector<std::string> leftovers(const fs::path& dir, const std::set<std::string>& expected) {
  // Looks at one level only, but sees names that start with a dot, which is how the temporary
  // folders of the generator are named.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!expected.count(e.path().filename().string())) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(SynthTest, AnExistingRegionIsReplacedOnlyWithForce) {
  const Scratch scratch;
  const fs::path dir = scratch / "region";
  const fs::path params = dir / "Parameter_input/Parameter_input.dat";
  ASSERT_EQ(run_main({"-n", "500", "-o", dir.string()}), 0);
  const std::string generated = read_file(params);
  // This added line marks the old file: it has to survive the refused run and be gone after the
  // forced one.
  std::ofstream(params, std::ios::app) << "latent_period: 2\n";

  std::string err;
  EXPECT_EQ(run_main({"-n", "500", "-o", dir.string()}, &err), 1);
  EXPECT_NE(err.find("already holds files; give --force"), std::string::npos) << err;
  EXPECT_EQ(read_file(params), generated + "latent_period: 2\n");

  ASSERT_EQ(run_main({"-n", "600", "--force", "-o", dir.string()}), 0);
  // The parameter file must come out the same for 600 agents as it did for 500, as it holds
  // defaults only.
  EXPECT_EQ(read_file(params), generated);
  EXPECT_EQ(read_records(dir / "population.dat", 5).size(), 600u);
  // No temporary or set-aside folder may remain next to the region after the swap.
  EXPECT_EQ(leftovers(scratch / "", {"region"}), std::vector<std::string>{});

  // An empty folder is no region: it is filled without --force.
  fs::create_directories(scratch / "empty");
  EXPECT_EQ(run_main({"-n", "500", "-o", (scratch / "empty").string()}), 0);
}

// The real binary under a file-size limit: the write fails with the path and
// the reason, and the target is left as it was, with nothing half-written.
TEST(SynthTest, AFileSizeLimitLeavesTheTargetAsItWas) {
  const Scratch scratch;
  const fs::path fresh = scratch / "fresh", old = scratch / "old";
  ASSERT_EQ(run_main({"-n", "500", "-o", old.string()}), 0);
  const std::string old_population = read_file(old / "population.dat");
  // First a target that does not exist, then an existing region with --force; the limit must stop
  // both.
  for (const auto& [target, extra] : {std::pair{fresh, ""}, std::pair{old, " --force"}}) {
    SCOPED_TRACE(target.string());
    const fs::path err_file = scratch / "err";
    // In POSIX the limit counts blocks of 512 bytes, so 64 is 32 KiB, while 20000 population rows
    // of at least 10 bytes need 200000. The limit holds only in this shell and the generator that
    // replaces it through exec.
    const std::string cmd = "ulimit -f 64; exec '" EPIREGION_SYNTH_BINARY "' -n 20000" +
                            std::string(extra) + " -o '" + target.string() + "' 2> '" +
                            err_file.string() + "' > /dev/null";
    // The shift extracts the exit code from the wait status. Passing the limit raises a signal
    // that kills by default, so an exit code of 1 also shows that the generator outlived it and
    // reported the failed write.
    EXPECT_EQ(std::system(("sh -c \"" + cmd + "\"").c_str()) >> 8, 1);
    const std::string err = read_file(err_file);
    // Removed before the folder is listed, or it would count as a leftover.
    fs::remove(err_file);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The message must name the place the user asked for, not the temporary folder.
    EXPECT_NE(err.find("cannot write '" + target.string() + "/"), std::string::npos) << err;
    EXPECT_NE(err.find(": File too large"), std::string::npos) << err;
    // Only the old region may be there, so the fresh target must not exist even as an empty
    // folder.
    EXPECT_EQ(leftovers(scratch / "", {"old"}), std::vector<std::string>{});
  }
  EXPECT_EQ(read_file(old / "population.dat"), old_population);
}

// A signal while the region is being written removes the temporary folder. The
// generator is stopped as soon as that folder appears and signalled while
// stopped, so it cannot finish first.
TEST(SynthTest, ASignalLeavesNothingBehind) {
  const Scratch scratch;
  const fs::path dir = scratch / "region", status = scratch / "status", err_file = scratch / "err";
  // The shell opens its error and status files in this folder before the generator creates
  // anything.
  fs::create_directories(scratch / "");
  // Polls up to 2000 times, 5 ms apart, for the temporary folder beside the target; the star stays
  // outside the quotes so the shell expands it. TERM sent to a stopped process stays pending until
  // CONT, so it is delivered as soon as the generator resumes, with most of 5000000 agents still
  // to do.
  const std::string script = "'" EPIREGION_SYNTH_BINARY "' -n 5000000 -o '" + dir.string() +
                             "' 2> '" + err_file.string() +
                             "' > /dev/null & p=$!\n"
                             "i=0; until ls -d '" +
                             scratch.operator/("").string() +
                             "'.region.synth-* > /dev/null 2>&1 || "
                             "[ $i -ge 2000 ]; do sleep 0.005; i=$((i+1)); done\n"
                             "kill -STOP $p; kill -TERM $p; kill -CONT $p; wait $p; echo $? > '" +
                             status.string() + "'\n";
  const fs::path script_file = scratch / "run.sh";
  std::ofstream(script_file) << script;
  // The script ends with an echo, so 0 here only says that the script ran through; the generator's
  // own status is in the file.
  ASSERT_EQ(std::system(("sh '" + script_file.string() + "'").c_str()), 0);
  // A shell reports death by a signal as 128 plus its number, and SIGTERM is 15.
  EXPECT_EQ(read_file(status), "143\n");
  EXPECT_EQ(read_file(err_file),
            "epiregion-synth: interrupted by SIGTERM; nothing written to '" + dir.string() + "'\n");
  EXPECT_FALSE(fs::exists(dir));
  // The script and its two outputs are expected; the temporary folder would show up here as a
  // fourth entry.
  EXPECT_EQ(leftovers(scratch / "", {"run.sh", "status", "err"}), std::vector<std::string>{});
}

}  // namespace
