/*
 * Checks how model parameters travel from defaults, command-line options and three input files
 * into a Parameters value, and how they are printed again. Most tests write a small file to a
 * temporary folder, pass it to one of the three readers, then compare stored fields, captured
 * output or the list of differences from the defaults. Other tests go through
 * read_parameter_files, which finds the three files in their folders and reads them over a
 * starting value. The strict switch and the fatal handler belong to the whole process, so the
 * tests that set them also reset them before they end.
 */
#include "base/parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tests/temp_dir.h"

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts from default parameters
// and its own TempDir. Within a table-driven test the cases share p_, which is why the loops that
// compare stored values assign Parameters{} before each read.
class ParametersTest : public testing::Test {
 protected:
  Parameters p_;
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
// Taken from the array so that the loops follow it. The literal 75 in the first test is a separate
// check and has to be changed by hand when a record line is added or removed.
constexpr size_t kRecordLines = std::size(kDefaultRecord);
// Points at the blank line before the social-distancing heading, because the block test copies
// that blank line too. Adding or removing a record line above it shifts the block, and this index
// must shift by the same amount.
constexpr size_t kSdBlockStart = 43;  // zero-based index of record line 44

TEST_F(ParametersTest, SettingsRecordWithDefaults) {
  ASSERT_EQ(kRecordLines, 75u);
  std::string want;
  for (const char* l : kDefaultRecord) want += std::string(l) + "\n";
  const std::string text = settings_record_text(p_, {1234567, 180, 1});
  // Counting line ends separately shows that the last line is terminated as well, and gives a
  // short failure message when only the number of lines is wrong.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 75);
  EXPECT_EQ(text, want);

  const std::string path = tmp_.path() + "/config.dat";
  // The file must hold exactly the text the string function returns. Writing into a folder that
  // does not exist is reported through the false result below and does not end the program.
  EXPECT_TRUE(write_settings_record(path, p_, {1234567, 180, 1}));
  EXPECT_EQ(read_file(path), want);
  EXPECT_FALSE(write_settings_record(tmp_.path() + "/missing/config.dat", p_, {1, 180, 1}));
}

// Builds the expected block from the record itself, so the two cannot drift apart unnoticed. Here
// each line is put after a line feed rather than before one; the title lines therefore end without
// one, and a single line feed is added at the very end.
TEST_F(ParametersTest, SocialDistancingBlockDiffersFromRecordInTwoLines) {
  std::string want =
      "\n==Social Distancing Intervention Parameters==\nIntervention update version: 06.12.2020";
  for (size_t i = kSdBlockStart; i < kRecordLines; ++i) {
    std::string l = kDefaultRecord[i];
    if (l == "---School closure for COV19---") l = "---School Closure for COV19---";
    want += "\n" + l;
    // Searching backwards from position 0 can match only at position 0, so this is a test for a
    // prefix. The extra line about parents has no counterpart in the record and belongs directly
    // after this one.
    if (l.rfind("Factor of school closure for FoI at home: ", 0) == 0) {
      want += "\nChance that a parent stays home (per student): 0.25";
    }
  }
  EXPECT_EQ(social_distancing_parameter_block(p_), want + "\n");
}

// -p and -t are entries of the table: their defaults, their config.dat lines and
// the --check list come from there, and the files are read over what the options set.
TEST_F(ParametersTest, OptionParametersAreEntriesOfTheTable) {
  // Exact comparison of doubles is sound here because the defaults are expected to be the very
  // same literals, with no arithmetic between.
  EXPECT_EQ(p_.p_trans, 0.08);
  EXPECT_EQ(p_.trans_scaler, 2.75);
  ASSERT_NE(option_parameter('p'), nullptr);
  EXPECT_EQ(std::string(option_parameter('t')->name), "trans_scaler");
  EXPECT_EQ(option_parameter('r'), nullptr);  // how the model is run, not the model
  // No file takes an option's key, nor writes it.
  const std::string g = default_parameter_file_text(ParameterSource::General);
  EXPECT_EQ(g.find("-p"), std::string::npos);

  Parameters given;
  // Widening 0.1f gives about 0.10000000149, not the double 0.1. The value must come through the
  // file reading bit for bit, yet be printed as 0.1, which shows that the output rounds to fewer
  // digits.
  given.p_trans = double(0.1f);
  given.trans_scaler = 3;
  // Only the general file is written below, so read_parameter_files prints notices about the other
  // two. They are captured just to keep them out of the test output.
  testing::internal::CaptureStdout();
  const std::string in = tmp_.path() + "/";
  tmp_.write("Parameter_input/Parameter_input.dat", "Detection: 0.5\n");
  // The empty braces say that no file was named on the command line, so missing ones are accepted.
  // The last argument is the starting value: Detection comes from the file, while p_trans and
  // trans_scaler keep what the options gave.
  p_ = read_parameter_files(in, "Parameter_input.dat", "pharm_intervention_input.dat",
                            "SD_intervention_input.dat", SlaIdentifiers{10, 20, 30}, {}, given);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p_.p_trans, double(0.1f));
  EXPECT_EQ(p_.Detection, 0.5);
  // Options are listed with their flag and file parameters with their key, options first. The SLA
  // lists do not appear, although a region with three SLAs was passed in.
  EXPECT_EQ(parameters_differing_from_defaults(p_),
            (std::vector<std::string>{"-p 0.1", "-t 3", "Detection: 0.5"}));
  std::istringstream record(settings_record_text(p_, {1234567, 180, 1}));
  std::vector<std::string> lines;
  for (std::string l; std::getline(record, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), kRecordLines);
  // Three values were changed, so three record lines may differ: indexes 2 and 3 for the options
  // and 7 for Detection. All other lines must equal the default record, which catches a value
  // printed on the wrong line.
  for (size_t i = 0; i < kRecordLines; ++i) {
    const std::string want =
        i == 2   ? "transmission probability: 0.1"
        : i == 3 ? "transmission scalar (scales R0): 3"
        : i == 7 ? "illness detection probability (per ill individual, per day): 0.5"
                 : kDefaultRecord[i];
    EXPECT_EQ(lines[i], want) << "line " << i + 1;
  }
}

// Each case is a tiny general file and a check on the result. Where a line is ignored, the check
// expects the default, such as 1 for Detection or 0.2 for Detection_asymp. A number is read from
// the start of the value, so "1.5e-1 days" gives 0.15, whereas "abc" gives 0 and does not keep the
// default.
TEST_F(ParametersTest, ReaderRules) {
  const struct {
    const char* name;
    const char* text;
    std::function<void(const Parameters&)> check;
  } cases[] = {
      {"later key wins", "Detection: 0.5\nDetection: 0.25\n",
       [](const Parameters& p) { EXPECT_EQ(p.Detection, 0.25); }},
      {"key and value must be separated", "Detection:0.5\n",
       [](const Parameters& p) { EXPECT_EQ(p.Detection, 1.0); }},
      {"no value leaves it unchanged", "Detection:\nDetection_asymp:   \n",
       [](const Parameters& p) {
         EXPECT_EQ(p.Detection, 1.0);
         EXPECT_EQ(p.Detection_asymp, 0.2);
       }},
      {"non-number value gives 0", "Detection: abc\n",
       [](const Parameters& p) { EXPECT_EQ(p.Detection, 0.0); }},
      {"exponent notation, extra words ignored", "latent_period: 1.5e-1 days\n",
       [](const Parameters& p) { EXPECT_EQ(p.latent_period, 0.15); }},
      {"comments, blanks and tabs", "# Detection: 0.5\n\n   \n\tDetection:\t0.75\n",
       [](const Parameters& p) { EXPECT_EQ(p.Detection, 0.75); }},
      {"keys are case-sensitive", "detection: 0.5\n",
       [](const Parameters& p) { EXPECT_EQ(p.Detection, 1.0); }},
      {"keys of another file ignored", "VEs_1: 0.1\nSD_intervention: 0\n",
       [](const Parameters& p) {
         // Both keys are real ones, but for the other two files. The general reader must not store
         // them, even though all three readers fill the same Parameters type.
         EXPECT_EQ(p.VEs_1, 0.68);
         EXPECT_TRUE(p.SD_intervention);
       }},
      {"no final line end", "incubation_period_mu: 2",
       [](const Parameters& p) { EXPECT_EQ(p.incubation_period_mu, 2.0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset a value left by an earlier case, such as Detection 0.25, would make a
    // later check for the default fail.
    p_ = Parameters{};
    parse_Parameters(p_, tmp_.write("general.dat", c.text));
    c.check(p_);
  }
}

// Covers conversions specific to the other two readers: 3.9 is cut to 3 for an int, and any
// non-zero number turns a switch on while a non-number turns it off. The key in a file may also
// differ from the field it fills: Intervention_delay sets Response_delay, and a line using the
// field's own name leaves the default of 14.
TEST_F(ParametersTest, InterventionAndPharmaceuticalValues) {
  const struct {
    const char* name;
    bool pharm;  // which reader
    const char* text;
    std::function<void(const Parameters&)> check;
  } cases[] = {
      {"int from decimal", false, "duration_HQ: 3.9\n",
       [](const Parameters& p) { EXPECT_EQ(p.duration_HQ, 3); }},
      {"switch from non-number", false, "SD_intervention: abc\n",
       [](const Parameters& p) { EXPECT_FALSE(p.SD_intervention); }},
      {"switch any non-zero", false, "School_closure: 2\nCI_intervention: 1\n",
       [](const Parameters& p) {
         EXPECT_TRUE(p.School_closure);
         EXPECT_TRUE(p.CI_intervention);
       }},
      {"negative threshold", false, "n_detected_SD_trigger: -5\n",
       [](const Parameters& p) { EXPECT_EQ(p.n_detected_SD_trigger, -5); }},
      {"pharm off", true, "Pharm_intervention: 0\n",
       [](const Parameters& p) { EXPECT_FALSE(p.pharm_intervention); }},
      {"delay key", true, "Intervention_delay: 7\n",
       [](const Parameters& p) { EXPECT_EQ(p.Response_delay, 7); }},
      {"parameter name is no key", true, "Response_delay: 7\n",
       [](const Parameters& p) { EXPECT_EQ(p.Response_delay, 14); }},
      {"no space after key", true, "VEs_1:0.5\n",
       [](const Parameters& p) { EXPECT_EQ(p.VEs_1, 0.68); }},
      {"each VE separately", true, "VEi_2: 0.5\n",
       [](const Parameters& p) {
         // The three efficacies of one vaccine are independent values; setting one must leave the
         // other two at 0.386.
         EXPECT_EQ(p.VEi_2, 0.5);
         EXPECT_EQ(p.VEs_2, 0.386);
         EXPECT_EQ(p.VEd_2, 0.386);
       }},
  };
  // None of these cases names an SLA or checks a list, so a region without SLAs is enough for the
  // pharmaceutical reader.
  const SlaIdentifiers no_slas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p_ = Parameters{};
    const std::string path = tmp_.write("p.dat", c.text);
    if (c.pharm) {
      parse_pharm_intervention_params(p_, path, no_slas);
    } else {
      parse_SD_intervention_inputs(p_, path);
    }
    c.check(p_);
  }
}

// A small region used wherever lists of SLAs are read. The order matters: a list that the file
// leaves open is expected to hold these identifiers as 10, 20, 30.
SlaIdentifiers three_slas() { return {10, 20, 30}; }

// Separates two outcomes that are easy to confuse. A line that yields no number, such as
// "vac_SLAs: x 20", names nothing, so the list means every SLA. A line with a number that matches
// no SLA, such as "vac_SLAs: 99", does name something, so the list ends up empty. The large number
// 4294967316 is 2^32 + 20 and must not wrap round to SLA 20.
TEST_F(ParametersTest, SlaLists) {
  using V = std::vector<uint32_t>;
  const struct {
    const char* name;
    const char* text;
    // Expected lists in the order of the file, not of the region: "20 10 x 30" gives 20, 10
    // because reading stops at the x.
    V vac, av;
    // Expected vac_SLA_bool. It becomes 1 as soon as the key vac_SLAs occurs, even with nothing
    // after it, and AV_SLAs never sets it.
    int flag;
  } cases[] = {
      {"no lines: every SLA", "GTAP: 0.1\n", {10, 20, 30}, {10, 20, 30}, 0},
      {"stops at first non-number", "vac_SLAs: 20 10 x 30\n", {20, 10}, {10, 20, 30}, 1},
      {"lines append",
       "vac_SLAs: 20 30\nvac_SLAs: 10\nAV_SLAs: 30\nAV_SLAs: 10 20\n",
       {20, 30, 10},
       {30, 10, 20},
       1},
      {"empty list still flags", "vac_SLAs:\n", {10, 20, 30}, {10, 20, 30}, 1},
      {"AV list sets no flag", "AV_SLAs: 20\n", {10, 20, 30}, {20}, 0},
      // Named but unknown: still "only these", which are none.
      {"unknown identifiers left out", "AV_SLAs: 99 20 4294967316 -10\n", {10, 20, 30}, {20}, 0},
      {"nothing left", "vac_SLAs: 99\n", {}, {10, 20, 30}, 1},
      {"numbers all out of range", "AV_SLAs: 4294967316 -10 x\n", {10, 20, 30}, {}, 0},
      // Words without a number name no SLA, as an empty line does.
      {"a line without a number", "vac_SLAs: x 20\nAV_SLAs: abc\n", {10, 20, 30}, {10, 20, 30}, 1},
      {"after a number, a word stops the list only", "vac_SLAs: 30\nvac_SLAs: x\n", {30},
       {10, 20, 30}, 1},
      {"a word read in part keeps its number", "vac_SLAs: 20abc 10\nAV_SLAs: 30.5 10\n", {20},
       {30}, 1},
      {"a word read in part to an unknown SLA", "AV_SLAs: 1001abc\n", {10, 20, 30}, {}, 0},
  };
  const SlaIdentifiers slas = three_slas();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p_ = Parameters{};
    // Several cases draw warnings on purpose. Their wording is checked in a later test, so here
    // they are captured and dropped.
    testing::internal::CaptureStderr();
    parse_pharm_intervention_params(p_, tmp_.write("pharm.dat", c.text), slas);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p_.vac_SLAs, c.vac);
    EXPECT_EQ(p_.AV_SLAs, c.av);
    EXPECT_EQ(p_.vac_SLA_bool, c.flag);
  }
}

// What one value reads, the SLA lists named included, leaves every other value as it was.
TEST_F(ParametersTest, EachValueIsReadOnItsOwn) {
  // Baseline for the comparisons below: defaults compared with themselves must give no
  // differences, or the later lists would hold entries that no file caused.
  EXPECT_TRUE(parameters_differing_from_defaults(Parameters{}).empty());
  Parameters a, b;
  // Two separate objects are read one after the other, so a value kept in shared storage by the
  // first read would show up in the second.
  parse_pharm_intervention_params(a, tmp_.write("a.dat", "vac_SLAs: 20\nVEs_1: 0.1\n"),
                                  three_slas());
  parse_pharm_intervention_params(b, tmp_.write("b.dat", "GTAP: 0.5\n"), three_slas());
  EXPECT_EQ(a.vac_SLAs, (std::vector<uint32_t>{20}));
  EXPECT_EQ(b.vac_SLAs, (std::vector<uint32_t>{10, 20, 30}));
  EXPECT_EQ(b.VEs_1, 0.68);
  // The result follows the parameter table and not the file, which names vac_SLAs first. A list
  // filled with every SLA because the file did not restrict it is not reported, as AV_SLAs here
  // and both lists of b show.
  EXPECT_EQ(parameters_differing_from_defaults(a),
            (std::vector<std::string>{"VEs_1: 0.1", "vac_SLAs: 20"}));
  EXPECT_EQ(parameters_differing_from_defaults(b), (std::vector<std::string>{"GTAP: 0.5"}));
}

// Missing default files are normal: each is announced on standard output and the run goes on.
TEST_F(ParametersTest, MissingFilesKeepDefaults) {
  const std::string in = tmp_.path() + "/";
  const SlaIdentifiers slas = three_slas();
  testing::internal::CaptureStdout();
  p_ = read_parameter_files(in, "Parameter_input.dat", "pharm_intervention_input.dat",
                            "SD_intervention_input.dat", slas);
  // The complete output is compared, so the wording and the order (general, pharmaceutical, social
  // distancing) are both fixed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Parameter input file named: " + in +
                "Parameter_input/Parameter_input.dat does not exist, using default parameters\n"
                "File intervention_input.dat does not exist.\n"
                "File SD_intervention_input.dat named: " +
                in +
                "SD_intervention_input/SD_intervention_input.dat does not exist, using default "
                "parameters\n");
  // The lists stay empty although three SLAs were passed in, because filling them is part of
  // reading the pharmaceutical file. Compare the next test, where that file exists without naming
  // any SLA and the list holds all three.
  EXPECT_TRUE(p_.vac_SLAs.empty());
  EXPECT_TRUE(p_.AV_SLAs.empty());
  EXPECT_EQ(p_.vac_SLA_bool, 0);
  std::string want;
  for (const char* l : kDefaultRecord) want += std::string(l) + "\n";
  EXPECT_EQ(settings_record_text(p_, {1234567, 180, 1}), want);
}

// Each kind of file has its own subfolder, and the caller passes only the bare file name. One
// distinct value per file shows that each was handed to its matching reader, and the empty output
// shows that no notice is printed when all are found.
TEST_F(ParametersTest, FilesFoundInTheirFolders) {
  const std::string in = tmp_.path() + "/";
  tmp_.write("Parameter_input/g.dat", "Detection: 0.5\n");
  tmp_.write("Pharm_intervention_input/ph.dat", "GTAP: 0.25\n");
  tmp_.write("SD_intervention_input/sd.dat", "duration_SD: 3\n");
  testing::internal::CaptureStdout();
  p_ = read_parameter_files(in, "g.dat", "ph.dat", "sd.dat", three_slas());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(p_.Detection, 0.5);
  EXPECT_EQ(p_.GTAP, 0.25);
  EXPECT_EQ(p_.duration_SD, 3);
  EXPECT_EQ(p_.vac_SLAs, (std::vector<uint32_t>{10, 20, 30}));
}

}  // namespace

namespace {

// Values the readers take but the disease draws cannot use stop the program with
// one line; the defaults and ordinary edge values pass.
TEST_F(ParametersTest, DiseaseParameterChecks) {
  // The limit is 4294967295 half-day steps, or 2147483647.5 days. A latent period of 2147483000
  // days leaves about 647 days: a recovery bound of 1000 is too long, while 300 still fits
  // together with the default incubation. The rejection of mu 20 matches a log-normal tail:
  // ln(2147483647.5) is about 21.49, some 4.1 standard deviations of 0.363 above 20, which is
  // exceeded about once in 50,000 draws.
  const struct {
    const char* text;
    // A regular expression searched for in the error output, hence the escaped brackets, dots and
    // plus signs. Patterns between ^ and \n$ also require that nothing else is printed.
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"", nullptr},
      {"recovery_period_low: 7\nrecovery_period_hi: 7\nlatent_period: 0\n", nullptr},
      {"recovery_period_low: 7.9\nrecovery_period_hi: 7.1\n", nullptr},  // both draw from 7
      {"recovery_period_low: 8\nrecovery_period_hi: 7\n",
       "^Invalid disease parameters: recovery_period_low \\(8\\) is above recovery_period_hi "
       "\\(7\\)\\.\n$"},
      {"recovery_period_hi: 1e10\n", "must lie between -2147483648 and 2147483647"},
      {"incubation_period_sig: x\n",
       "^Invalid disease parameters: incubation_period_sig \\(0\\) must be above 0\\.\n$"},
      {"incubation_period_sig: -0.3\n", "incubation_period_sig \\(-0.3\\)"},
      {"latent_period: -1\n",
       "^Invalid disease parameters: latent_period \\(-1\\) must lie between 0 and"},
      {"latent_period: 3e9\n", "latent_period \\(3e\\+09\\)"},
      // Courses that would leave the 32-bit steps: refused before any draw.
      {"recovery_period_low: 2147483647\nrecovery_period_hi: 2147483647\n",
       "^Invalid disease parameters: latent_period \\(0\\), incubation_period_mu \\(1.644\\) "
       "with incubation_period_sig \\(0.363\\) and recovery_period_hi \\(2.14748e\\+09\\) are too "
       "long together: infections would last beyond 4294967295 half-day steps\\.\n$"},
      {"latent_period: 2147483000\nrecovery_period_hi: 1000\n", "latent_period \\(2.14748e\\+09\\)"},
      {"incubation_period_mu: 21\n", "incubation_period_mu \\(21\\) with"},
      {"incubation_period_mu: 19\n", nullptr},  // long, but it fits
      {"incubation_period_mu: 20\n", "incubation_period_mu \\(20\\) with"},  // one in 50,000 does not
      {"latent_period: 2147483000\nrecovery_period_low: 0\nrecovery_period_hi: 300\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    p_ = Parameters{};
    parse_Parameters(p_, tmp_.write("general.dat", c.text));
    if (c.message == nullptr) {
      // Called directly, without a child process: an accepted set of values must simply return. A
      // wrong refusal would end the whole test program here.
      check_parameters(p_);
    } else {
      // The check ends the process, so GoogleTest runs it in a child and compares exit code and
      // error output. Reading the file stays outside, which shows that the reader itself accepts
      // these values.
      EXPECT_EXIT(check_parameters(p_), testing::ExitedWithCode(1), c.message);
    }
  }
}

}  // namespace

namespace {

// Carries the text of a fatal error out of the code under test as an exception.
struct Refused {
  std::string line;
};
// Installed as the fatal handler. Throwing leaves the reader without returning to it, as a fatal
// error must, but keeps the test process alive so that many refusals can be checked in one loop.
[[noreturn]] void throw_refusal(const std::string& line) { throw Refused{line}; }

enum Which { kGeneral, kPharm, kSd };

// Lets one table mix cases for all three readers. The region is the same in each call, and only
// the pharmaceutical reader uses it.
void read_one(Parameters& p, Which which, const std::string& path) {
  const SlaIdentifiers slas = three_slas();
  if (which == kGeneral) parse_Parameters(p, path);
  if (which == kPharm) parse_pharm_intervention_params(p, path, slas);
  if (which == kSd) parse_SD_intervention_inputs(p, path);
}

// Each line a reader cannot take as meant draws one warning naming the file and
// the line; the stored value stays what the reading rules give; --strict makes
// the warning fatal.
TEST_F(ParametersTest, WarningsNameTheLineAndWhatWasStored) {
  // Each case runs twice: first as a warning, where the text and the stored value are checked,
  // then with warnings made fatal, where the same text must arrive as the refusal. In the tie
  // case, two single-letter edits lead from "Pha" to "HQ" or to "Pharm" when case is ignored, so
  // the file being read decides which key is suggested.
  const struct {
    Which which;
    const char* text;
    const char* warning;  // after "PATH:"
    std::function<void(const Parameters&)> check;
  } cases[] = {
      {kSd, "SD_interventoin: 0\n",
       "1: unknown key 'SD_interventoin:'; did you mean 'SD_intervention:'?",
       [](const Parameters& p) { EXPECT_TRUE(p.SD_intervention); }},
      // Case aside, and a key of the file read wins a tie with another file's.
      {kSd, "hq_intervention: 1\n",
       "1: unknown key 'hq_intervention:'; did you mean 'HQ_intervention:'?",
       [](const Parameters& p) { EXPECT_FALSE(p.HQ_intervention); }},
      {kSd, "Pha_intervention: 1\n",
       "1: unknown key 'Pha_intervention:'; did you mean 'HQ_intervention:'?",
       [](const Parameters& p) { EXPECT_FALSE(p.HQ_intervention); }},
      {kPharm, "Pha_intervention: 1\n",
       "1: unknown key 'Pha_intervention:'; did you mean 'Pharm_intervention:'?",
       [](const Parameters& p) { EXPECT_TRUE(p.pharm_intervention); }},
      {kSd, "\nVEs_1: 0.5\n", "2: 'VEs_1:' belongs in the pharmaceutical file; ignored",
       [](const Parameters& p) { EXPECT_EQ(p.VEs_1, 0.68); }},
      {kPharm, "Detection: 0.5\n", "1: 'Detection:' belongs in the general parameter file; ignored",
       [](const Parameters& p) { EXPECT_EQ(p.Detection, 1.0); }},
      {kPharm, "VEs_1:0.5\n",
       "1: 'VEs_1:0.5': a blank must separate the key VEs_1: from its value; ignored",
       [](const Parameters& p) { EXPECT_EQ(p.VEs_1, 0.68); }},
      {kSd, "duration_SD\t14\n", "1: 'duration_SD' lacks its ':'; ignored",
       [](const Parameters& p) { EXPECT_EQ(p.duration_SD, 14); }},
      {kGeneral, "Detection:   \n", "1: Detection: has no value; the parameter is left as it was",
       [](const Parameters& p) { EXPECT_EQ(p.Detection, 1.0); }},
      {kSd, "SD_intervention: yes\n",
       "1: SD_intervention: value 'yes' does not begin with a number; 0 stored",
       [](const Parameters& p) { EXPECT_FALSE(p.SD_intervention); }},
      {kSd, "duration_HQ: 3.9\n", "1: duration_HQ: value '3.9' read only in part; 3 stored",
       [](const Parameters& p) { EXPECT_EQ(p.duration_HQ, 3); }},
      {kPharm, "n_vac_per_week_1: 10,000\n",
       "1: n_vac_per_week_1: value '10,000' read only in part; 10 stored",
       [](const Parameters& p) { EXPECT_EQ(p.n_vac_per_week_1, 10); }},
      {kSd, "FoI_SD_work: 50%\n", "1: FoI_SD_work: value '50%' read only in part; 50 stored",
       [](const Parameters& p) { EXPECT_EQ(p.FoI_SD_work, 50.0); }},
      {kPharm, "n_vac_pre_epidemic_1: 1e5\n",
       "1: n_vac_pre_epidemic_1: value '1e5' read only in part; 1 stored",
       [](const Parameters& p) { EXPECT_EQ(p.n_vac_pre_epidemic_1, 1); }},
      {kGeneral, "Detection: info\n",
       "1: Detection: value 'info' does not begin with a number; 0 stored",
       [](const Parameters& p) { EXPECT_EQ(p.Detection, 0.0); }},
      {kSd, "School_closure: 2\n", "1: School_closure: 2 is neither 0 nor 1; read as on",
       [](const Parameters& p) { EXPECT_TRUE(p.School_closure); }},
      {kSd, "compliance_rate_CI: 1.5\n", "1: compliance_rate_CI: 1.5 is outside 0 to 1",
       [](const Parameters& p) { EXPECT_EQ(p.compliance_rate_CI, 1.5); }},
      {kPharm, "GTAP: -0.1\n", "1: GTAP: -0.1 is outside 0 to 1",
       [](const Parameters& p) { EXPECT_EQ(p.GTAP, -0.1); }},
      {kGeneral, "asymptomatic_infectivity: -1\n", "1: asymptomatic_infectivity: -1 is negative",
       [](const Parameters& p) { EXPECT_EQ(p.asymptomatic_infectivity, -1.0); }},
      {kPharm, "p_vac_children: -2\n", "1: p_vac_children: -2 is negative",
       [](const Parameters& p) { EXPECT_EQ(p.p_vac_children, -2.0); }},
      {kSd, "FoI_HQ_home: -2\n", "1: FoI_HQ_home: -2 is negative",
       [](const Parameters& p) { EXPECT_EQ(p.FoI_HQ_home, -2.0); }},
      {kPharm, "Intervention_delay: -3\n", "1: Intervention_delay: -3 is negative",
       [](const Parameters& p) { EXPECT_EQ(p.Response_delay, -3); }},
      {kPharm, "vac_SLAs: 20 99 10\n", "1: vac_SLAs: no SLA has the identifier 99; left out",
       [](const Parameters& p) {
         // Only the unknown 99 is dropped. Unlike a word that is no number, it does not stop the
         // list, so the 10 after it is still read.
         EXPECT_EQ(p.vac_SLAs, (std::vector<uint32_t>{20, 10}));
       }},
      // Stored modulo 2^32 it would name SLA 20.
      {kPharm, "AV_SLAs: 4294967316 30\n",
       "1: AV_SLAs: SLA identifier '4294967316' is outside 0 to 4294967295; left out",
       [](const Parameters& p) { EXPECT_EQ(p.AV_SLAs, (std::vector<uint32_t>{30})); }},
      {kPharm, "vac_SLAs: 20abc 10\n",
       "1: vac_SLAs: '20abc' read only in part as 20; the rest of the line is ignored",
       [](const Parameters& p) { EXPECT_EQ(p.vac_SLAs, (std::vector<uint32_t>{20})); }},
      {kPharm, "AV_SLAs: x\n", "1: AV_SLAs: 'x' is not an SLA identifier; the rest of the line is ignored",
       [](const Parameters& p) { EXPECT_EQ(p.AV_SLAs, (std::vector<uint32_t>{10, 20, 30})); }},
      {kPharm, "AV_SLAs: -10 30\n",
       "1: AV_SLAs: SLA identifier '-10' is outside 0 to 4294967295; left out",
       [](const Parameters& p) { EXPECT_EQ(p.AV_SLAs, (std::vector<uint32_t>{30})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    p_ = Parameters{};
    // Warnings are also collected in a list for the whole process. Emptying it first makes the
    // count of exactly one below refer to this case alone.
    clear_warnings();
    const std::string path = tmp_.write("p.dat", c.text);
    testing::internal::CaptureStderr();
    read_one(p_, c.which, path);
    // Equality over the whole captured text rules out a second message as well as a wrong one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ":" + c.warning + "\n");
    EXPECT_EQ(warnings_so_far().size(), 1u);
    c.check(p_);

    set_fatal_handler(throw_refusal);
    // From here a warning goes to the fatal handler, so throw_refusal has to be installed first;
    // otherwise the next read could end the test program.
    set_warnings_fatal(true);
    try {
      read_one(p_, c.which, path);
      // Reached only when read_one returns normally, that is, when the warning was not made fatal.
      ADD_FAILURE() << "not refused under --strict";
    } catch (const Refused& r) {
      EXPECT_EQ(r.line, path + ":" + c.warning);
    }
    // The exception has been caught by now, so both settings are restored in the refused and the
    // not refused case. Left on, they would change how later cases and tests behave.
    set_warnings_fatal(false);
    set_fatal_handler(nullptr);
  }
  clear_warnings();
}

TEST_F(ParametersTest, ValidLinesDrawNoWarningAndAMarkIsSkipped) {
  // The byte order mark is a string literal of its own because a hex escape takes as many hex
  // digits as follow: joined to the next literal, \xBF would swallow the d of duration_SD. The
  // text also has Windows line ends, a comment, a blank line, a negative threshold and trailing
  // words, none of which may cause a warning.
  const std::string path =
      tmp_.write("p.dat",
                 "\xEF\xBB\xBF"
                 "duration_SD: 7\r\n# a comment\n\nn_detected_SD_trigger: -1\r\n"
                 "SD_intervention: 0 extra words\n");
  testing::internal::CaptureStderr();
  parse_SD_intervention_inputs(p_, path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The default is 14, so 7 proves that the key directly behind the mark was recognised.
  EXPECT_EQ(p_.duration_SD, 7);
  EXPECT_EQ(p_.n_detected_SD_trigger, -1);
  EXPECT_FALSE(p_.SD_intervention);
}

// These values are refused even though warnings are not fatal here, unlike the doubtful ones
// above, which are stored with a warning. For example, 3000000000 exceeds the largest int,
// 2147483647, and 1e999 exceeds the largest double, about 1.8e308. The second line number in one
// message shows that blank lines are counted.
TEST_F(ParametersTest, NonFiniteAndOutOfRangeNumbersAreRefused) {
  const struct {
    Which which;
    const char* text;
    const char* message;
  } cases[] = {
      {kGeneral, "Detection: nan\n", "1: Detection: value 'nan' is not a finite number"},
      {kGeneral, "latent_period: -Infinity\n",
       "1: latent_period: value '-Infinity' is not a finite number"},
      {kPharm, "n_vac_per_week_2: inf\n",
       "1: n_vac_per_week_2: value 'inf' is not a finite number"},
      {kGeneral, "\nincubation_period_mu: 1e999\n",
       "2: incubation_period_mu: value '1e999' is beyond the range of a double"},
      {kSd, "duration_SD: 3000000000\n",
       "1: duration_SD: value '3000000000' is beyond the range of an int"},
      {kSd, "HQ_intervention: 99999999999\n",
       "1: HQ_intervention: value '99999999999' is beyond the range of an int"},
  };
  set_fatal_handler(throw_refusal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = tmp_.write("p.dat", c.text);
    try {
      read_one(p_, c.which, path);
      ADD_FAILURE() << "not refused";
    } catch (const Refused& r) {
      EXPECT_EQ(r.line, path + ":" + c.message);
    }
  }
  set_fatal_handler(nullptr);
}

// A file named on the command line is read or refused; a directory in place of a
// default file draws a warning and the defaults.
TEST_F(ParametersTest, NamedMissingFilesAreRefusedDirectoriesWarn) {
  const std::string in = tmp_.path() + "/";
  // Writing a file below sd.dat turns sd.dat itself into a directory, which is the situation under
  // test.
  tmp_.write("SD_intervention_input/sd.dat/x", "");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // No file is marked as named, so the absent g.dat gives only a notice on standard output, which
  // is discarded, and the directory gives a warning.
  p_ = read_parameter_files(in, "g.dat", "pharm_intervention_input.dat", "sd.dat", three_slas());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "Warning: " + in + "SD_intervention_input/sd.dat is a directory; the defaults are used\n");
  clear_warnings();
  const struct {
    // The flags stand for the general, pharmaceutical and social-distancing files in that order.
    // In the second case g.dat is missing too, but as it is not flagged, the refusal is about
    // sd.dat.
    NamedFiles named;
    std::string message;
  } cases[] = {
      {{true, false, false},
       "Cannot read " + in + "Parameter_input/g.dat: No such file or directory"},
      {{false, false, true}, "Cannot read " + in + "SD_intervention_input/sd.dat: Is a directory"},
  };
  set_fatal_handler(throw_refusal);
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    try {
      read_parameter_files(in, "g.dat", "pharm_intervention_input.dat", "sd.dat", three_slas(),
                           c.named);
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Refused& r) {
      EXPECT_EQ(r.line, c.message);
    }
    // Placed after the catch so that it runs whether or not the call was refused. GoogleTest
    // allows one capture of standard output at a time, so the next round could not start its own
    // otherwise.
    testing::internal::GetCapturedStdout();
  }
  set_fatal_handler(nullptr);
}

}  // namespace
