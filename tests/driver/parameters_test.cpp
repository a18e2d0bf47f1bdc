/*
 * Checks how the three parameter files are read, how the parameters are printed back as text
 * records, and which disease values are refused. The parameters are globals such as Detection and
 * GTAP: a reader fills them from a file, and the record functions and check_parameters then work
 * from them. A typical test writes a small text into a temporary folder, runs one reader on it and
 * looks at the globals. Because that state is shared, it is put back to the defaults around each
 * test and again before each case in a table.
 */
#include "driver/parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

// Gives each test the default parameters and its own temporary folder.
class Parameters : public testing::Test {
 protected:
  // Resetting on both sides keeps a test independent of what ran before it and leaves nothing
  // changed for tests elsewhere in the same process.
  void SetUp() override { reset_parameters_to_defaults(); }
  void TearDown() override { reset_parameters_to_defaults(); }
  TempDir tmp_;
};

// The settings record with default parameters, line by line.
const char* const kDefaultRecord[] = {
    "",
    "-----general parameters-----",
    "transmission probability: 0.08",
    "transmission scalar (scales R0): 2.75",
    "population: 1234567",
    "number of days: 180",
    "number of runs: 1",
    "illness detection probability (per ill individual, per day): 1",
    "pre and asymptomatic detection probability (i.e., from testing): 0.2",
    "",
    "-----disease parameters-----",
    "incubation period mu: 1.644",
    "incubation period sigma: 0.363",
    "days from end of incubation to recovery (upper bound): 10",
    "days from end of incubation to recovery (lower bound): 5",
    "adult symptomatic fraction: 0.67",
    "child symptomatic fraction: 0.134",
    "asymptomatic infectivity factor: 0.3",
    "",
    "-----antiviral intervention parameters-----",
    "pharmaceutical intervention (or pre-vac) on? [0=no, 1=yes]: 1",
    "GTAP coverage: 0",
    "TAP coverage: 0",
    "antiviral efficacy for susceptibility: 0.3",
    "antiviral efficacy for infectiousness: 0.62",
    "antiviral efficacy for disease (symptom expression): 0.6",
    "logistical delay time: 14",
    "",
    "-----vaccine parameters-----",
    "pharmaceutical intervention (or pre-vac) on? [0=no, 1=yes]: 1",
    "number of people pre-vaccinated (priority vaccine): 5000000",
    "number of people vaccinated per week (priority vaccine): 0",
    "number of people pre-vaccinated (general vaccine): 10000000",
    "number of people vaccinated per week (general vaccine): 0",
    "probability of vaccination given Age 65+: 100",
    "probability of vaccination given Age 18-64: 10",
    "probability of vaccination given Age under 18: 1",
    "vaccine efficacy for susceptibility (priority vaccine): 0.68",
    "vaccine efficacy for infectiousness (priority vaccine): 0.68",
    "vaccine efficacy for disease (symptom expression, priority vaccine): 0.68",
    "vaccine efficacy for susceptibility (general vaccine): 0.386",
    "vaccine efficacy for infectiousness (general vaccine): 0.386",
    "vaccine efficacy for disease (symptom expression, general vaccine): 0.386",
    "",  // 44: the social-distancing block starts here
    "----Social Distancing for COV19----",
    "Social distancing on? [0=no, 1=yes]: 1",
    "cumulative attack rate threshold: 1000",
    "SD compliance rate: 0.5",
    "duration of social distancing: 14",
    "Factor of social distancing for FoI in community: 0.1",
    "Factor of social distancing for FoI at work and school: 0.25",
    "Factor of social distancing for FoI at home: 1",
    "",
    "---School closure for COV19---",
    "School closure on? [0=no, 1=yes]: 0",
    "cumulative attack rate threshold: 1000",
    "duration of school closure: 14",
    "Factor of school closure for FoI in community: 0.1",
    "Factor of school closure for FoI at work and school: 0.25",
    "Factor of school closure for FoI at home: 1",
    "",
    "----Case Isolation for COV19----",
    "Case Isolation on? [0=no, 1=yes]: 0",
    "CI compliance rate: 0.7",
    "Factor of case isolation for FoI in community: 0.25",
    "Factor of case isolation for FoI at work and school: 0.25",
    "Factor of case isolation for FoI at home: 1",
    "",
    "----Home Quarantine for COV19----",
    "Home Quarantine on? [0=no, 1=yes]: 0",
    "HQ compliance rate: 0.7",
    "Quarantine duration (days): 14",
    "Factor of home quarantine for FoI in community: 0.25",
    "Factor of home quarantine for FoI at work and school: 0.25",
    "Factor of home quarantine for FoI at home: 2",
};
// Taken from the table itself, so the loops below follow it when a line is added; the literal 75
// in the next test must then be changed by hand.
constexpr size_t kRecordLines = std::size(kDefaultRecord);
// Must move with the table: a line added above the block shifts it, and the block test would then
// start at the wrong line.
constexpr size_t kSdBlockStart = 43;  // zero-based index of record line 44

TEST_F(Parameters, SettingsRecordWithDefaults) {
  // Guards the table first. A comma lost between two literals would silently join them into one
  // entry, and the count would drop to 74.
  ASSERT_EQ(kRecordLines, 75u);
  std::string want;
  // Each line gets its own line end, the last one included, so the text opens with an empty line
  // and closes with a line end.
  for (const char* l : kDefaultRecord) want += std::string(l) + "\n";
  // The braces hold transmission probability, scaler, population, days per run and number of runs,
  // in the order the record prints them; everything else in the text comes from the parameter
  // globals.
  const std::string text = settings_record_text({0.08, 2.75, 1234567, 180, 1});
  // The line count is compared apart from the text, so a missing or extra line shows up as a plain
  // number beside the long text difference.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 75);
  EXPECT_EQ(text, want);

  const std::string path = tmp_.path() + "/config.dat";
  EXPECT_TRUE(write_settings_record(path, {0.08, 2.75, 1234567, 180, 1}));
  EXPECT_EQ(read_file(path), want);
  // A folder that does not exist is reported through the return value; the writer does not create
  // it.
  EXPECT_FALSE(write_settings_record(tmp_.path() + "/missing/config.dat", {0.08, 2.75, 1, 180, 1}));
}

// Builds the expected block from the record's own lines from index 43 on, so the two texts can
// differ only where this test says so: one capital letter in the school closure heading and one
// added line.
TEST_F(Parameters, SocialDistancingBlockDiffersFromRecordInTwoLines) {
  // Has no line end of its own because the loop puts one in front of each line. The first line
  // taken is empty, which gives the blank line after the version line.
  std::string want = "\n==Social Distancing Intervention Parameters==\nIntervention update version: 06.12.2020";
  for (size_t i = kSdBlockStart; i < kRecordLines; ++i) {
    std::string l = kDefaultRecord[i];
    if (l == "---School closure for COV19---") l = "---School Closure for COV19---";
    want += "\n" + l;
    // rfind with position 0 tests only the start of the string, so this is a prefix test that
    // holds whatever value follows the colon.
    if (l.rfind("Factor of school closure for FoI at home: ", 0) == 0) {
      want += "\nChance that a parent stays home (per student): 0.25";
    }
  }
  EXPECT_EQ(social_distancing_parameter_block(), want + "\n");
}

// Fixes the line syntax of the general file. A key counts only as a word of its own, so
// "Detection:0.5" sets nothing, while "Detection: abc" does set the parameter, to 0.
TEST_F(Parameters, ReaderRules) {
  const struct {
    const char* name;
    const char* text;
    // Runs after the file has been read and looks at the globals, so each case can test the
    // parameters it cares about with their own types.
    std::function<void()> check;
  } cases[] = {
      {"later key wins", "Detection: 0.5\nDetection: 0.25\n", [] { EXPECT_EQ(Detection, 0.25); }},
      {"key and value must be separated", "Detection:0.5\n", [] { EXPECT_EQ(Detection, 1.0); }},
      {"no value leaves it unchanged", "Detection:\nDetection_asymp:   \n",
       [] {
         // Nothing after the key and only blanks after the key are treated alike: both keep the
         // default.
         EXPECT_EQ(Detection, 1.0);
         EXPECT_EQ(Detection_asymp, 0.2);
       }},
      {"non-number value gives 0", "Detection: abc\n", [] { EXPECT_EQ(Detection, 0.0); }},
      {"exponent notation, extra words ignored", "latent_period: 1.5e-1 days\n",
       [] { EXPECT_EQ(latent_period, 0.15); }},
      {"comments, blanks and tabs", "# Detection: 0.5\n\n   \n\tDetection:\t0.75\n",
       [] { EXPECT_EQ(Detection, 0.75); }},
      {"keys are case-sensitive", "detection: 0.5\n", [] { EXPECT_EQ(Detection, 1.0); }},
      {"keys of another file ignored", "VEs_1: 0.1\nSD_intervention: 0\n",
       [] {
         // These keys belong to the pharmaceutical and the distancing reader. The general reader
         // passes over them without touching their parameters.
         EXPECT_EQ(VEs_1, 0.68);
         EXPECT_TRUE(SD_intervention);
       }},
      {"no final line end", "incubation_period_mu: 2", [] { EXPECT_EQ(incubation_period_mu, 2.0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the 0.25 left by the first case would still be there in the second, which
    // expects the default 1.0.
    reset_parameters_to_defaults();
    parse_Parameters(tmp_.write("general.dat", c.text));
    c.check();
  }
}

// One table serves two readers. Whole-number parameters drop the fraction (3.9 gives 3), switches
// are on for any non-zero number (2 counts as on), and text that is no number reads as 0, which
// turns a switch off.
TEST_F(Parameters, InterventionAndPharmaceuticalValues) {
  const struct {
    const char* name;
    // True sends the text to parse_pharm_intervention_params, false to
    // parse_SD_intervention_inputs.
    bool pharm;  // which reader
    const char* text;
    std::function<void()> check;
  } cases[] = {
      {"int from decimal", false, "duration_HQ: 3.9\n", [] { EXPECT_EQ(duration_HQ, 3); }},
      {"switch from non-number", false, "SD_intervention: abc\n", [] { EXPECT_FALSE(SD_intervention); }},
      {"switch any non-zero", false, "School_closure: 2\nCI_intervention: 1\n",
       [] {
         EXPECT_TRUE(School_closure);
         EXPECT_TRUE(CI_intervention);
       }},
      {"negative threshold", false, "n_detected_SD_trigger: -5\n", [] { EXPECT_EQ(n_detected_SD_trigger, -5); }},
      {"pharm off", true, "Pharm_intervention: 0\n", [] { EXPECT_FALSE(pharm_intervention); }},
      {"delay key", true, "Intervention_delay: 7\n", [] { EXPECT_EQ(Response_delay, 7); }},
      {"parameter name is no key", true, "Response_delay: 7\n", [] { EXPECT_EQ(Response_delay, 14); }},
      {"no space after key", true, "VEs_1:0.5\n", [] { EXPECT_EQ(VEs_1, 0.68); }},
      {"each VE separately", true, "VEi_2: 0.5\n",
       [] {
         // Only the named efficacy changes; its two neighbours keep their default of 0.386.
         EXPECT_EQ(VEi_2, 0.5);
         EXPECT_EQ(VEs_2, 0.386);
         EXPECT_EQ(VEd_2, 0.386);
       }},
  };
  // These cases look at single values only, so an empty SLA map is enough.
  sla_map_type no_slas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_parameters_to_defaults();
    const std::string path = tmp_.write("p.dat", c.text);
    if (c.pharm) {
      parse_pharm_intervention_params(path, no_slas);
    } else {
      parse_SD_intervention_inputs(path);
    }
    c.check();
  }
}

// The ids go in out of order and are then sorted, so a list filled from this map is expected in id
// order: 10, 20, 30.
sla_map_type three_slas() {
  sla_map_type m;
  for (uint64_t id : {30u, 10u, 20u}) m.insert(StatisticalLocalArea(id));
  m.sortById();
  return m;
}

// A list that ends up empty is filled with every SLA of the map. Ids given in the file are taken
// as they stand, even when the map lacks them: 12 and 99 are kept although only 10, 20 and 30
// exist.
TEST_F(Parameters, SlaLists) {
  using V = std::vector<uint32_t>;
  const struct {
    const char* name;
    const char* text;
    V vac, av;
    // Expected vac_SLA_bool. The presence of a vac_SLAs line sets it to 1, even if that line lists
    // nothing; AV_SLAs lines leave it at 0.
    int flag;
  } cases[] = {
      {"no lines: every SLA", "GTAP: 0.1\n", {10, 20, 30}, {10, 20, 30}, 0},
      {"stops at first non-number", "vac_SLAs: 12 15 x 20\n", {12, 15}, {10, 20, 30}, 1},
      {"lines append", "vac_SLAs: 12 15\nvac_SLAs: 7\nAV_SLAs: 3\nAV_SLAs: 4 5\n", {12, 15, 7}, {3, 4, 5}, 1},
      {"empty list still flags", "vac_SLAs:\n", {10, 20, 30}, {10, 20, 30}, 1},
      {"AV list sets no flag", "AV_SLAs: 99\n", {10, 20, 30}, {99}, 0},
  };
  const sla_map_type slas = three_slas();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines append to the lists, so ids from the previous case must be cleared before the next
    // file is read.
    reset_parameters_to_defaults();
    parse_pharm_intervention_params(tmp_.write("pharm.dat", c.text), slas);
    EXPECT_EQ(vac_SLAs, c.vac);
    EXPECT_EQ(AV_SLAs, c.av);
    EXPECT_EQ(vac_SLA_bool, c.flag);
  }
}

TEST_F(Parameters, MissingFilesKeepDefaults) {
  // The closing slash matters, because the folder and file names are joined straight onto this
  // text.
  const std::string in = tmp_.path() + "/";
  const sla_map_type slas = three_slas();
  testing::internal::CaptureStdout();
  read_parameter_files(in, "Parameter_input.dat", "pharm_intervention_input.dat", "SD_intervention_input.dat",
                       slas);
  // The output is compared as a whole, which fixes both the wording and the order of the messages:
  // general file, pharmaceutical file, then distancing file.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Parameter input file named: " + in +
                "Parameter_input/Parameter_input.dat does not exist, using default parameters\n"
                "File intervention_input.dat does not exist.\n"
                "File SD_intervention_input.dat named: " +
                in + "SD_intervention_input/SD_intervention_input.dat does not exist, using default parameters\n");
  // Lists are filled with every SLA only when a pharmaceutical file is read. Here there is none,
  // so they stay empty although three SLAs were passed.
  EXPECT_TRUE(vac_SLAs.empty());
  EXPECT_TRUE(AV_SLAs.empty());
  EXPECT_EQ(vac_SLA_bool, 0);
  std::string want;
  for (const char* l : kDefaultRecord) want += std::string(l) + "\n";
  // Comparing the whole record checks all the parameters it prints in one step.
  EXPECT_EQ(settings_record_text({0.08, 2.75, 1234567, 180, 1}), want);
}

// Each file is looked for in its own subfolder of the input directory, and one distinct value per
// file shows that it reached the right reader.
TEST_F(Parameters, FilesFoundInTheirFolders) {
  const std::string in = tmp_.path() + "/";
  tmp_.write("Parameter_input/g.dat", "Detection: 0.5\n");
  tmp_.write("Pharm_intervention_input/ph.dat", "GTAP: 0.25\n");
  tmp_.write("SD_intervention_input/sd.dat", "duration_SD: 3\n");
  testing::internal::CaptureStdout();
  read_parameter_files(in, "g.dat", "ph.dat", "sd.dat", three_slas());
  // Nothing is printed when all three files are found.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Detection, 0.5);
  EXPECT_EQ(GTAP, 0.25);
  EXPECT_EQ(duration_SD, 3);
  EXPECT_EQ(vac_SLAs, (std::vector<uint32_t>{10, 20, 30}));
}

}  // namespace

namespace {

// Values the readers take but the disease draws cannot use stop the program with
// one line; the defaults and ordinary edge values pass.
TEST_F(Parameters, DiseaseParameterChecks) {
  // Fractions are dropped before the two recovery bounds are compared, and equal bounds pass. A
  // latent period of 0 is allowed but a sigma of 0 is not, which also catches a sigma that was no
  // number: "x" reads as 0.
  const struct {
    const char* text;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"", nullptr},
      {"recovery_period_low: 7\nrecovery_period_hi: 7\nlatent_period: 0\n", nullptr},
      {"recovery_period_low: 7.9\nrecovery_period_hi: 7.1\n", nullptr},  // both draw from 7
      {"recovery_period_low: 8\nrecovery_period_hi: 7\n",
       "^Invalid disease parameters: recovery_period_low \\(8\\) is above recovery_period_hi \\(7\\)\\.\n$"},
      {"recovery_period_hi: 1e10\n", "must lie between -2147483648 and 2147483647"},
      {"incubation_period_sig: x\n", "^Invalid disease parameters: incubation_period_sig \\(0\\) must be above 0\\.\n$"},
      {"incubation_period_sig: -0.3\n", "incubation_period_sig \\(-0.3\\)"},
      {"latent_period: -1\n", "^Invalid disease parameters: latent_period \\(-1\\) must lie between 0 and"},
      {"latent_period: 3e9\n", "latent_period \\(3e\\+09\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reset_parameters_to_defaults();
    parse_Parameters(tmp_.write("general.dat", c.text));
    if (c.message == nullptr) {
      // Only has to return. If it stopped the program, the whole test run would end here.
      check_parameters();
    } else {
      // The check runs in a child process that must exit with code 1, and the message is a pattern
      // matched against its error output. Patterns with ^ and $ fix the complete text; the others
      // need only occur in it.
      EXPECT_EXIT(check_parameters(), testing::ExitedWithCode(1), c.message);
    }
  }
}

}  // namespace
