/*
 * Checks how command-line words become Settings, and how those settings then choose the seeding,
 * name the results folder and fill the start banner. The parsing tests go through parse(), which
 * runs try_parse_arguments on a fresh Settings and copies the outcome into Parsed, so one
 * comparison covers the changed fields and the untouched ones. Echoed text is captured too,
 * because its exact form is part of what is tested. The folder and banner tests start from
 * home_defaults() and a fixed time stamp, which makes their expected strings constant. The last
 * tests create real directories under a TempDir.
 */
#include "driver/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

// Every setting the parser can change, starting at the documented defaults.
struct Parsed {
  double p_trans = 0.08;
  double trans_scaler = 2.75;
  uint32_t n_runs = 1;
  uint32_t n_days = 180;
  uint32_t n_slas = 1;
  double p_agents = -1.0;
  double p_pop = -1.0;
  // The two directories are placeholders that parse() copies into Settings before parsing, so a
  // run without -b or -f must hand them back unchanged.
  std::string out = "/o/";
  std::string in = "/i/";
  bool reuse = true;
  std::string sd = "SD_intervention_input.dat";
  std::string pharm = "pharm_intervention_input.dat";
  std::string param = "Parameter_input.dat";
  // Doubles are compared exactly, so an expectation must go through the same rounding as the
  // parser: double(0.08f) matches a parsed 0.08, while the plain literal 0.08 does not.
  bool operator==(const Parsed&) const = default;
};

// Lets a failed comparison print readable values. The labels are the option letters that set each
// field.
std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  return os << "{p=" << p.p_trans << " t=" << p.trans_scaler << " r=" << p.n_runs
            << " d=" << p.n_days << " s=" << p.n_slas << " a=" << p.p_agents << " c=" << p.p_pop
            << " b=" << p.out << " f=" << p.in << " u=" << p.reuse << " q=" << p.sd
            << " V=" << p.pharm << " P=" << p.param << "}";
}

// What one call of the parser left behind. The settings are filled in after a refusal as well, so
// a test can check that a bad value changed nothing.
struct ParseResult {
  Parsed settings;
  std::optional<std::string> error;
  std::string out;
  Settings mode;  // the flags and ignored arguments
};

ParseResult parse(const std::vector<std::string>& args) {
  // getopt permutes argv, so it gets its own copies.
  std::vector<std::string> storage = {"epiregion"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once storage has its final size. A later insertion could move the
  // strings and leave argv pointing at freed memory.
  for (auto& s : storage) argv.push_back(s.data());
  // Argument vectors end with a null pointer, as in main. It is not counted in the size passed to
  // the parser.
  argv.push_back(nullptr);
  ParseResult r;
  Parsed& p = r.settings;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Settings in;
  // Placed before parsing so that -b and -f can overwrite them; set afterwards, they would hide
  // what the parser did.
  in.database_output = p.out;
  in.database_input = p.in;
  r.error = try_parse_arguments(static_cast<int>(storage.size()), argv.data(), in);
  // The values are matched to the fields of Parsed by position. Neighbours often share a type, so
  // a swapped pair would still compile; keep this list and the struct in the same order.
  p = {in.parameters.p_trans,
       in.parameters.trans_scaler,
       in.n_runs,
       in.n_days,
       in.n_slas_to_infect,
       in.p_agents_to_infect_in_sla,
       in.p_pop_to_infect,
       in.database_output,
       in.database_input,
       in.reuse_seed,
       in.SD_intervention_input_fname,
       in.Pharm_intervention_input_fname,
       in.Parameter_input_fname};
  r.mode = in;
  // The text on standard error is dropped, since the refusal itself comes back in r.error. The
  // capture must still be ended, because googletest allows only one per stream at a time and the
  // next parse() starts another.
  testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// One accepted command line. The expect function edits a Parsed that holds the defaults, so a
// field it does not mention is required to keep its default.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(Parsed&)> expect;
  const char* stdout_text;  // nullptr: not checked
};

TEST(ParseArguments, OptionForms) {
  // The numeric cases fix the conversion rules: a leading number is enough, so "5days" gives 5 and
  // "0.1x" gives 0.1, and -1 as an unsigned 32-bit count becomes 4294967296 - 1 = 4294967295. Real
  // numbers are rounded to single precision before they are stored as double.
  const OptionCase cases[] = {
      {"none", {}, [](Parsed&) {}, ""},
      {"short separate",
       {"-r", "5"},
       [](Parsed& p) { p.n_runs = 5; },
       "option -r with value `5'\n"},
      {"short attached", {"-r5"}, [](Parsed& p) { p.n_runs = 5; }, "option -r with value `5'\n"},
      {"long separate",
       {"--runs", "5"},
       [](Parsed& p) { p.n_runs = 5; },
       "option -r with value `5'\n"},
      {"long equals", {"--runs=5"}, [](Parsed& p) { p.n_runs = 5; }, "option -r with value `5'\n"},
      {"long abbreviated",
       {"--ru", "5"},
       [](Parsed& p) { p.n_runs = 5; },
       "option -r with value `5'\n"},
      {"interleaved non-options",
       {"a", "-r", "3", "b"},
       [](Parsed& p) { p.n_runs = 3; },
       "option -r with value `3'\nNon-option ARGV-elements: a, b, \n"},
      {"double dash ends options",
       {"-r", "2", "--", "-d", "7"},
       [](Parsed& p) { p.n_runs = 2; },
       "option -r with value `2'\nNon-option ARGV-elements: -d, 7, \n"},
      {"negative run count wraps",
       {"-r", "-1"},
       [](Parsed& p) { p.n_runs = 4294967295u; },
       nullptr},
      {"numeric prefix",
       {"-d", "5days"},
       [](Parsed& p) { p.n_days = 5; },
       "option -d with value `5days'\n"},
      {"leading blanks", {"-s", "  12"}, [](Parsed& p) { p.n_slas = 12; }, nullptr},
      {"decimal prefix", {"-t", "0.1x"}, [](Parsed& p) { p.trans_scaler = double(0.1f); }, nullptr},
      {"single precision", {"-p", "0.08"}, [](Parsed& p) { p.p_trans = double(0.08f); }, nullptr},
      {"negative proportion",
       {"-a", "-0.5"},
       [](Parsed& p) { p.p_agents = double(-0.5f); },
       nullptr},
      {"both proportions",
       {"-c", "0.001", "--agents", "0.05"},
       [](Parsed& p) {
         // Both values are stored, in whatever order they were given. Which of them decides the
         // seeding is settled later by choose_seed_type.
         p.p_pop = double(0.001f);
         p.p_agents = double(0.05f);
       },
       "option -c with value `0.001'\noption -a with value `0.05'\n"},
      {"reuse off", {"--reuse_seed=0"}, [](Parsed& p) { p.reuse = false; }, nullptr},
      {"later option wins, any non-zero is on", {"-u", "0", "-u", "-3"}, [](Parsed&) {}, nullptr},
      {"texts taken as is",
       {"-b", "/data/run.1/", "-f", "in", "-q", "sd.dat", "-V", "ph.dat", "--Parameter_input_fname",
        "g.dat"},
       [](Parsed& p) {
         p.out = "/data/run.1/";
         p.in = "in";
         p.sd = "sd.dat";
         p.pharm = "ph.dat";
         p.param = "g.dat";
       },
       "option -b with value `/data/run.1/'\noption -f with value `in'\noption -q with value "
       "`sd.dat'\n"
       "option -V with value `ph.dat'\noption -P with value `g.dat'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseResult r = parse(c.args);
    Parsed expected;
    c.expect(expected);
    EXPECT_FALSE(r.error.has_value()) << r.error.value_or("");
    EXPECT_EQ(r.settings, expected);
    // An empty string is not the same as nullptr here: it demands that nothing was printed, as in
    // the case without arguments.
    if (c.stdout_text) {
      EXPECT_EQ(r.out, c.stdout_text);
    }
  }
  // The exact double handed to the transmission rates.
  EXPECT_EQ(parse({"-p", "0.08"}).settings.p_trans, 0.07999999821186066);
}

// The options that set parameters (-p, -t) go through their table entries:
// --help shows the entry's default, a value is stored in the parameters and
// echoed, and one below the entry's range is refused with the default kept.
TEST(ParseArguments, ParameterOptionsFollowTheirTableEntries) {
  const std::string usage = usage_text();
  // The lookup takes the bare letter, while the keys in the table below carry the dash. These two
  // checks make sure that the loop has entries to work on.
  ASSERT_NE(option_parameter('p'), nullptr);
  ASSERT_NE(option_parameter('t'), nullptr);
  for (const ParameterEntry& e : parameter_table()) {
    if (!e.is_option()) continue;
    // The key includes its dash, as in "-p", so it can be passed to the parser as it stands.
    const std::string letter = e.key;
    SCOPED_TRACE(letter);
    // The two blanks before and the ", --" after the key tie the match to the start of the
    // option's own help line, not to a mention of it elsewhere.
    const size_t at = usage.find("  " + letter + ", --");
    ASSERT_NE(at, std::string::npos);
    // The line is cut at its newline so that the default of a different option cannot satisfy the
    // check.
    const std::string line = usage.substr(at, usage.find('\n', at) - at);
    EXPECT_NE(line.find(" (default " + e.default_text() + ")"), std::string::npos) << line;
    ParseResult r = parse({letter, "0.5"});
    EXPECT_FALSE(r.error.has_value());
    // 0.5 is exact in binary, so it passes through single precision without change and prints as
    // the same text.
    EXPECT_EQ(e.value_text(r.mode.parameters), "0.5");
    EXPECT_EQ(r.out, "option " + letter + " with value `0.5'\n");
    // Only entries limited to non-negative values have this refusal; for another range -0.5 could
    // be valid or give a different message.
    if (e.range != Range::NonNegative) continue;
    r = parse({letter, "-0.5"});
    EXPECT_EQ(r.error.value_or(""),
              "Invalid value `-0.5' for option " + letter + ": must not be negative");
    EXPECT_EQ(e.value_text(r.mode.parameters), e.default_text());
  }
}

TEST(ParseArguments, BadValuesNameTheOptionAndKeepTheSetting) {
  // Each row gives a refused command line and its complete message. The number rows cover text
  // without digits, overflow of the integer or single-precision type, and nan and infinity in
  // several spellings. Messages name the short letter even for a long form, so --days=zz reports
  // -d.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-r", "abc"}, "Invalid value `abc' for option -r"},
      {{"-r", "99999999999"}, "Invalid value `99999999999' for option -r"},
      {{"-p", "xyz"}, "Invalid value `xyz' for option -p"},
      {{"--days=zz"}, "Invalid value `zz' for option -d"},
      {{"-t", "1e50"}, "Invalid value `1e50' for option -t"},
      {{"-u", ""}, "Invalid value `' for option -u"},
      {{"-p", "nan"}, "Invalid value `nan' for option -p"},
      {{"-t", "-inf"}, "Invalid value `-inf' for option -t"},
      {{"-a", "INFINITY"}, "Invalid value `INFINITY' for option -a"},
      {{"-c", "NaN"}, "Invalid value `NaN' for option -c"},
      {{"-p", "-0.1"}, "Invalid value `-0.1' for option -p: must not be negative"},
      {{"-t", "-2"}, "Invalid value `-2' for option -t: must not be negative"},
      // Refused even when seeding does not go through SLAs.
      {{"-c", "0.1", "-a", "1.5"},
       "Invalid value `1.5' for option -a: a proportion of an SLA's agents is at most 1"},
      // The option parser has named the option; the line points to the help.
      {{"-x", "-d", "7"}, "Try 'epiregion --help'."},
      {{"-d"}, "Try 'epiregion --help'."},
      {{"--database=/x/"}, "Try 'epiregion --help'."},
      {{"--strict=1"}, "Try 'epiregion --help'."},
      {{"--threads", "0"}, "Invalid value `0' for option --threads: a whole number from 1 to 1024"},
      {{"--threads=1025"},
       "Invalid value `1025' for option --threads: a whole number from 1 to 1024"},
      {{"--name", "a.b"}, "Invalid value `a.b' for option --name: 1 to 64 letters, digits, '-' or '_'"},
      {{"--name="}, "Invalid value `' for option --name: 1 to 64 letters, digits, '-' or '_'"},
      {{"--name", "../x"}, "Invalid value `../x' for option --name: 1 to 64 letters, digits, '-' or '_'"},
      {{"--name", std::string(65, 'a')},
       "Invalid value `" + std::string(65, 'a') + "' for option --name: 1 to 64 letters, digits, '-' or '_'"},
      // The table is the same whatever else is given, so nothing else is taken.
      {{"--parameters", "--check"}, "Option --parameters takes no other argument."},
      {{"--para", "x"}, "Option --parameters takes no other argument."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ParseResult r = parse(c.args);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(*r.error, c.message);
    // In the row that starts with -c 0.1, that valid value comes before the refused -a and may
    // already be stored. The test looks at the first word only, so the NaN row is passed over as
    // well. The row with -x before -d 7 is compared, which shows that days stays at 180 when a bad
    // option comes first.
    if (c.args[0] != "-c") {
      EXPECT_EQ(r.settings, Parsed());
    }
  }
  // Values at the edges are taken.
  EXPECT_FALSE(parse({"-a", "1"}).error.has_value());
  EXPECT_EQ(parse({"--threads", "1024"}).mode.threads, 1024u);
  EXPECT_FALSE(parse({"--name", std::string(64, 'Z')}).error.has_value());
  // Zero is the lowest value that -p and -t take. A negative -a is accepted, because it means that
  // seeding by SLAs is off.
  EXPECT_FALSE(parse({"-p", "0", "-t", "0", "-a", "-1"}).error.has_value());
}

// New long options must not change what the existing abbreviations mean.
TEST(ParseArguments, AbbreviationsResolveAsBefore) {
  // getopt_long accepts a prefix as long as it fits one option, so adding a long option can turn a
  // working short form into a refusal. --t is the special case: it fits both threads and
  // transmissions but has to mean threads, and --tr is the shortest form that reaches
  // transmissions.
  const struct {
    const char* arg;
    // An empty string means that the option is accepted without an echo.
    const char* echo;  // nullptr: ambiguous, refused
  } cases[] = {
      {"--pt=1", "option -p with value `1'\n"},
      {"--sc=1", "option -t with value `1'\n"},
      {"--r=1", nullptr},  // runs, reuse_seed
      {"--ru=1", "option -r with value `1'\n"},
      {"--re=1", "option -u with value `1'\n"},
      {"--day=1", "option -d with value `1'\n"},
      {"--sl=1", "option -s with value `1'\n"},
      {"--ag=0.5", "option -a with value `0.5'\n"},
      {"--pr=0.5", "option -c with value `0.5'\n"},
      {"--database_o=/o/", "option -b with value `/o/'\n"},
      {"--database_i=/i/", "option -f with value `/i/'\n"},
      {"--SD=x", "option -q with value `x'\n"},
      {"--Ph=x", "option -V with value `x'\n"},
      {"--Pa=x", "option -P with value `x'\n"},
      {"--s=1", nullptr},         // scaler, slas, strict
      {"--p=1", nullptr},         // ptrans, proportion
      {"--P=x", nullptr},         // Pharm..., Parameter...
      {"--d=1", nullptr},         // days, database_*
      {"--database=x", nullptr},  // database_output, database_input
      {"--t=2", ""},              // threads, as before transmissions
      {"--tr", ""},               // transmissions
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const ParseResult r = parse({c.arg});
    if (c.echo == nullptr) {
      EXPECT_TRUE(r.error.has_value());
    } else {
      EXPECT_FALSE(r.error.has_value());
      EXPECT_EQ(r.out, c.echo);
    }
  }
  // Four abbreviated flags in one call, to show that each sets its own member and that
  // transmissions stays off beside them.
  const ParseResult r = parse({"--st", "--ch", "--he", "--vers"});
  ASSERT_FALSE(r.error.has_value());
  EXPECT_TRUE(r.mode.strict && r.mode.check && r.mode.help && r.mode.version);
  EXPECT_FALSE(r.mode.transmissions);
  // Not echoed: standard output is the same with the record or without.
  const ParseResult t = parse({"--t", "3", "--transmissions"});
  ASSERT_FALSE(t.error.has_value());
  EXPECT_TRUE(t.mode.transmissions);
  // The abbreviation also takes its value from the next word, not only after an equals sign.
  EXPECT_EQ(t.mode.threads, 3u);
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(parse({"-h"}).mode.help);
  EXPECT_TRUE(parse({"--para"}).mode.list_parameters);
}

TEST(ParseArguments, UsageHasOneLinePerOption) {
  const std::string text = usage_text();
  // The forms are looked for anywhere in the text, so the help can be reordered or reworded around
  // them without touching this list. A changed spelling or value name does fail.
  for (const char* form :
       {"-p, --ptrans=P", "-t, --scaler=T", "-r, --runs=N", "-d, --days=N", "-s, --slas=N",
        "-a, --agents=A", "-c, --proportion=C", "-b, --database_output=DIR/",
        "-f, --database_input=DIR/", "-u, --reuse_seed=0|1",
        "-q, --SD_intervention_input_fname=FILE", "-V, --Pharm_intervention_input_fname=FILE",
        "-P, --Parameter_input_fname=FILE", "--strict", "--check", "--transmissions", "-h, --help",
        "--version", "--parameters", "docs/guide.md"}) {
    EXPECT_NE(text.find(form), std::string::npos) << form;
  }
  // Words that are not options are collected across the options between them and joined by a
  // blank, so "x -r 2 y" yields "x y".
  EXPECT_NE(parse({"x", "-r", "2", "y"}).mode.ignored_arguments.find("x y"), std::string::npos);
}

// A proportion counts only when it is above zero, so 0.0 and -1.0 both switch a way of seeding
// off. Population is asked first: 0.001 with 0.05 gives PopulationRandom, 0.0 with 0.05 falls
// through to NumberOfSLAs, and with neither above zero the result is Airport.
TEST(SeedTypeChoice, StrictTestsPopulationFirst) {
  const struct {
    double pop, agents;
    SeedType want;
  } cases[] = {
      {-1.0, -1.0, SeedTypes::Airport},
      {-1.0, -0.5, SeedTypes::Airport},
      {0.0, -1.0, SeedTypes::Airport},
      {0.0, 0.0, SeedTypes::Airport},
      {-1.0, 0.05, SeedTypes::NumberOfSLAs},
      {0.0, 0.05, SeedTypes::NumberOfSLAs},
      {0.001, 0.05, SeedTypes::PopulationRandom},
      {0.001, -1.0, SeedTypes::PopulationRandom},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_seed_type(c.pop, c.agents), c.want) << c.pop << " " << c.agents;
  }
}

Settings home_defaults() {
  Settings s;
  // This must come first, because the population path on the next line is built from the input
  // directory it sets.
  s.set_directories("/home/u");
  s.pop_fname = s.database_input + "population.dat";
  return s;
}

// The time stamp is passed in as an argument, so a constant one makes whole folder names
// comparable.
constexpr const char* kStamp = "2024-03-05_14-07-09";

TEST(ResultsFolder, NameBySeedingAndSettings) {
  const std::string root = "/home/u/Velmar_outputs/2016_population_1/results/";
  // Names are put together in a fixed order: P and T values, stamp, seeding tag, population label,
  // scenario name. Dots in the numbers become dashes, so 0.08 gives P0-08 and 2.75 gives T2-75.
  // The tag is AP for airports, S1_A0-05 for one SLA at 0.05, and PP0-001 for a population share
  // of 0.001.
  const struct {
    const char* name;
    std::function<void(Settings&)> edit;
    std::string want;
  } cases[] = {
      {"defaults", [](Settings&) {}, root + "P0-08_T2-75_D2024-03-05_14-07-09_AP"},
      {"by SLAs", [](Settings& s) { s.p_agents_to_infect_in_sla = double(0.05f); },
       root + "P0-08_T2-75_D2024-03-05_14-07-09_S1_A0-05"},
      {"population wins",
       [](Settings& s) {
         s.p_pop_to_infect = double(0.001f);
         s.p_agents_to_infect_in_sla = double(0.05f);
       },
       root + "P0-08_T2-75_D2024-03-05_14-07-09_PP0-001"},
      {"six significant digits", [](Settings& s) { s.parameters.p_trans = double(0.0812345678f); },
       root + "P0-0812346_T2-75_D2024-03-05_14-07-09_AP"},
      // Only the folder's own name loses its dots: the output path is as typed.
      {"dot in output dir", [](Settings& s) { s.database_output = "/data/run.1/"; },
       "/data/run.1/results/P0-08_T2-75_D2024-03-05_14-07-09_AP"},
      {"relative output dir", [](Settings& s) { s.database_output = "../runs/"; },
       "../runs/results/P0-08_T2-75_D2024-03-05_14-07-09_AP"},
      {"label from file name", [](Settings& s) { s.pop_fname = "/in/popL2016.dat"; },
       root + "P0-08_T2-75_D2024-03-05_14-07-09_AP_L2016"},
      {"scenario name last",
       [](Settings& s) {
         s.pop_fname = "/in/popL2016.dat";
         s.name = "school-closure_28d";
       },
       root + "P0-08_T2-75_D2024-03-05_14-07-09_AP_L2016_school-closure_28d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = home_defaults();
    c.edit(s);
    // The type comes from the settings just edited and not from the table, so the cases also cover
    // how the choice and the name fit together.
    const SeedType t = choose_seed_type(s.p_pop_to_infect, s.p_agents_to_infect_in_sla);
    EXPECT_EQ(results_folder_name(s, t, kStamp), c.want);
  }
}

// The label is an underscore plus the part of the file name from its capital L up to the
// extension, so popL2016.dat gives _L2016. Without a capital L it is empty. A dot counts only if
// it follows the L; otherwise the label runs to the end.
TEST(ResultsFolder, PopulationLabel) {
  EXPECT_EQ(population_label("/home/u/in/population.dat"), "");
  EXPECT_EQ(population_label("/in/popL2016.dat"), "_L2016");
  EXPECT_EQ(population_label("/in/popL2016"), "_L2016");     // no dot at all
  EXPECT_EQ(population_label("/in.v2/popL2016"), "_L2016");  // last dot lies before the L
}

// A capital L in a folder name must not put a "/" into the label.
TEST(ResultsFolder, CapitalLInFolderNameGivesNoLabel) {
  const std::string pop = "/home/Lena/in/population.dat";
  EXPECT_EQ(population_label(pop), "");
  EXPECT_EQ(population_label("/home/Lena/in/popL7.dat"), "_L7");
  Settings s = home_defaults();
  s.pop_fname = pop;
  // The path has a capital L in a folder only. The results name therefore ends at the seeding tag,
  // with no label and no further path level.
  EXPECT_EQ(results_folder_name(s, SeedTypes::Airport, kStamp),
            "/home/u/Velmar_outputs/2016_population_1/results/P0-08_T2-75_D2024-03-05_14-07-09_AP");
}

TEST(StartBanner, Defaults) {
  // The banner prints numbers as they are, unlike the folder name. The two -1 values show that
  // neither kind of proportional seeding was asked for.
  EXPECT_EQ(start_banner(home_defaults()),
            "Starting simulations with following settings:"
            "\n\toutput directory: /home/u/Velmar_outputs/2016_population_1/"
            "\n\tinput directory: /home/u/Velmar_inputs/2016_population_1/"
            "\n\tReuse_seed: 1\n\tRuns: 1\n\tDays per run: 180\n\tP(transmission): 0.08"
            "\n\tTransmission Scaler: 2.75\n\tSLAs infected: 1\n\tAgents infected per SLA: -1"
            "\n\tProportion of population to infect: -1\n");
}

TEST(MakeDir, CreatesOnceThenReportsExisting) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/R0";
  testing::internal::CaptureStdout();
  // Zero is returned only when the directory was made by this call. A caller can therefore tell a
  // new folder from one that may hold earlier results.
  EXPECT_EQ(makeDir(dir), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  testing::internal::CaptureStdout();
  // An existing folder gives a non-zero result, but the notice goes to standard output and not to
  // standard error.
  EXPECT_NE(makeDir(dir), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Folder " + dir + " already exists.\n");
}

// makeDir creates a single level and does not fill in missing parents. The 2 in the message is
// ENOENT, the system's code for a path that does not exist.
TEST(MakeDir, MissingParentIsAnError) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/missing/R0";
  testing::internal::CaptureStderr();
  EXPECT_NE(makeDir(dir), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not create folder " + dir + " for results (err:2).\n");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
