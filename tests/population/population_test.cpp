/*
 * Builds small regions from text files through the real population reader and checks what comes
 * out: agents, groups, school grades and classes, record files, printed progress, warnings and
 * fatal messages. A test fills an Inputs, changes the few files it cares about and constructs a
 * World, whose constructor does the reading. Output therefore has to be captured before that
 * construction, and inputs that end the process are tried in a death test's child process.
 * Building a World also rebinds the thread's group and agent records, so an earlier one must be
 * read before the next is built. The last test feeds the number reader directly.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "population/create_population.h"
#include "population/number_reader.h"
#include "tests/population/population_fixture.h"

namespace {

using eptest::Inputs;
using eptest::person;
using eptest::World;

// `n_children` pupils (age group 1) then `n_adults` staff (age group 3) of school 12.
std::string school_members(int n_children, int n_adults, int school = 12, uint64_t first_hh = 1) {
  std::string out;
  for (int k = 0; k < n_children + n_adults; ++k) {
    // A negative place of work names a school, a positive one a workplace, and 0 neither. Each
    // member gets a household of their own; first_hh keeps the households of two schools apart in
    // one file.
    out += person(k < n_children ? 1 : 3, first_hh + k, 1, -school, 10);
  }
  return out;
}

Inputs one_school(int n_children, int n_adults) {
  Inputs in;
  in.school = "12 5 450\n";
  in.population = school_members(n_children, n_adults);
  return in;
}

template <typename Map>
std::vector<uint64_t> member_counts_of(const Map& groups) {
  // Counts come in the collection's own order and include groups without members, so comparing the
  // vectors also checks order and empty groups.
  std::vector<uint64_t> out;
  for (const auto& g : groups) out.push_back(g.getMemberCount());
  return out;
}

std::vector<uint64_t> member_counts(const wg_map_type& groups) {
  std::vector<uint64_t> out;
  for (const auto& g : groups) out.push_back(g.getMemberCount());
  return out;
}

TEST(Schools, SevenChildrenAndTenAdults) {
  // Seven pupils over six grades round up to 2 a grade, which fills three grades, leaves 1 pupil
  // for the fourth and none for the last two.
  World w(one_school(7, 10));
  ASSERT_EQ(w.groups.grades.size(), 6u);
  ASSERT_EQ(w.groups.classes.size(), 6u);
  // pupils 2, 2, 2, 1, 0, 0 plus teachers 3, 3, 3, 1, 0, 0
  EXPECT_EQ(member_counts(w.groups.grades), (std::vector<uint64_t>{5, 5, 5, 2, 0, 0}));
  EXPECT_EQ(member_counts(w.groups.classes), (std::vector<uint64_t>{5, 5, 5, 2, 0, 0}));
  // The record holds the school and then its classes per grade; grades without pupils still get
  // one class here.
  EXPECT_EQ(read_file(w.dir().file("SchoolGrades.dat")), "12 1 1 1 1 1 1 \n");
  EXPECT_EQ(read_file(w.dir().file("SchoolStudents.dat")), "12 2 2 2 1 0 0 \n");

  // Pupils in file order, two per grade; teachers three per class in order.
  const int grade_of[17] = {0, 0, 1, 1, 2, 2, 3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3};
  // With one class per grade, the class identifier equals the grade identifier and one table
  // serves both.
  for (int id = 0; id < 17; ++id) {
    Agent& a = w[id];
    // Stops the test here if a group is absent, before getWG is asked for it.
    ASSERT_EQ(a.getNumWGs(), 3u) << id;
    EXPECT_EQ(a.getWG(0).getID(), 12u);
    EXPECT_EQ(a.getWG(1).getID(), static_cast<uint64_t>(grade_of[id])) << id;
    EXPECT_EQ(a.getWG(2).getID(), static_cast<uint64_t>(grade_of[id])) << id;
    EXPECT_EQ(a.getWG(1).getType(), WorkingGroupTypes::SchoolGrade);
    EXPECT_EQ(a.getWG(2).getType(), WorkingGroupTypes::SchoolClass);
    EXPECT_EQ(a.isStudent(), id < 7);
    EXPECT_EQ(a.isTeacher(), id >= 7);
  }
  // Each placed member is listed in the zone three times (school, grade, class).
  EXPECT_EQ(w.dz(5).getMemberCount(), 51u);
  // Class 0 holds 2 pupils and 3 teachers, hence 5; the school counts all 17 members.
  EXPECT_DOUBLE_EQ(w.groups.classes[0].getDensityScaling(), 22.6 / 5);
  EXPECT_DOUBLE_EQ(w.school(12).getDensityScaling(), 450.0 / 17);
}

// 150 pupils make 25 a grade, which fits one class. One more makes 26 a grade, split into two
// classes of 13, and leaves the last grade 151 − 5 × 26 = 21, split 11 and 10.
TEST(Schools, ClassesPerGradeFromPupilsPerGrade) {
  struct Case {
    int children;
    const char* grades_record;
    const char* students_record;
    std::vector<uint64_t> class_sizes;
  };
  const Case cases[] = {
      {150, "12 1 1 1 1 1 1 \n", "12 25 25 25 25 25 25 \n", {25, 25, 25, 25, 25, 25}},
      {151,
       "12 2 2 2 2 2 2 \n",
       "12 26 26 26 26 26 21 \n",
       {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 11, 10}},
      {0, "12 0 0 0 0 0 0 \n", "12 0 0 0 0 0 0 \n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.children << " children");
    // The school without pupils gets four adults, so that it has members but no class to put them
    // in.
    World w(one_school(c.children, c.children == 0 ? 4 : 0));
    EXPECT_EQ(w.groups.grades.size(), 6u);
    EXPECT_EQ(member_counts(w.groups.classes), c.class_sizes);
    EXPECT_EQ(read_file(w.dir().file("SchoolGrades.dat")), c.grades_record);
    EXPECT_EQ(read_file(w.dir().file("SchoolStudents.dat")), c.students_record);
    for (Agent& a : w.agents) {
      // Adults count as teachers only where there are pupils; without classes they are neither
      // students nor teachers.
      EXPECT_EQ(a.isStudent() || a.isTeacher(), c.children > 0);
    }
  }
}

TEST(Schools, GradeAndClassIdentifiersContinueAcrossSchoolsInIdentifierOrder) {
  Inputs in;
  in.school = "13 5 100\n12 5 100\n";  // file order differs from identifier order
  in.population = school_members(1, 0, 13, 1) + school_members(1, 0, 12, 2);
  World w(in);
  ASSERT_EQ(w.groups.grades.size(), 12u);
  EXPECT_EQ(w[1].getWG(1).getID(), 0u) << "school 12 is divided first";
  EXPECT_EQ(w[0].getWG(0).getID(), 13u);
  // School 12 takes grades 0 to 5, so the pupil of school 13 starts at 6, although that school and
  // its pupil come first in their files.
  EXPECT_EQ(w[0].getWG(1).getID(), 6u);
  EXPECT_EQ(w[0].getWG(2).getID(), 6u);
  EXPECT_EQ(read_file(w.dir().file("SchoolStudents.dat")), "12 1 0 0 0 0 0 \n13 1 0 0 0 0 0 \n");
}

TEST(Geography, WorkplaceRecordsCreateConsecutiveIdentifiers) {
  Inputs in;
  in.dz = "1 7\n1 8\n";
  // A record is zone, first identifier and count: the first makes 100, 101 and 102, the second
  // makes nothing.
  in.wg = "7 100 3\n8 200 0\n";
  in.population = person(3, 1, 1, 0, 10);
  World w(in);
  EXPECT_EQ(w.groups.working_groups.size(), 3u);
  for (uint64_t id : {100, 101, 102}) {
    // getDZ gives an index into the collection of zones, not the zone's identifier.
    EXPECT_EQ(w.groups.destination_zones[w.workplace(id).getDZ()].getID(), 7u) << id;
    EXPECT_EQ(w.workplace(id).getType(), WorkingGroupTypes::Workplace);
  }
  // find answers an unknown identifier with a negative number. 103 is one past the run, and 200
  // belongs to the record with count 0.
  EXPECT_LT(w.groups.working_groups.find(103), 0);
  EXPECT_LT(w.groups.working_groups.find(200), 0);
}

TEST(Geography, DuplicateIdentifiersKeepTheFirstRecord) {
  Inputs in;
  in.sla = "1 0\n2 0\n1 0\n";
  in.cd = "10 1\n10 2\n";
  in.population = person(3, 1, 1, 0, 10);
  testing::internal::CaptureStdout();
  World w(in);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(w.groups.statistical_local_areas.size(), 2u);
  EXPECT_NE(out.find("Created: 2 SLAs.\n"), std::string::npos);
  EXPECT_NE(out.find("Created: 1 CDs.\n"), std::string::npos);
  // District 10 was listed under SLA 1 first, so its resident belongs there and not to SLA 2.
  EXPECT_EQ(w[0].getSLA().getID(), 1u);
}

// Everything about the agents and their groups that the reader decides.
std::string fingerprint(World& w) {
  std::ostringstream out;
  for (Agent& a : w.agents) {
    out << a.getAgeGroup() << ' ' << a.getHH().getID() << ' ' << a.getHC().getID() << ' '
        << a.getCD().getID() << ' ' << a.getSLA().getID();
    for (uint32_t k = 0; k < a.getNumWGs(); ++k) out << ' ' << a.getWG(k).getID();
    out << '\n';
  }
  // Zone counts are added because the agents' lines do not show zones.
  for (const auto& z : w.groups.destination_zones) out << z.getMemberCount() << ' ';
  return out.str();
}

TEST(Reader, ValuesOnOneLineReadAsOneRecordPerLine) {
  Inputs lines;
  lines.sla = "1 0\n2 0\n";
  lines.cd = "10 1\n20 2\n";
  lines.dz = "1 5\n2 6\n";
  lines.wg = "5 7 2\n6 9 1\n";
  lines.school = "12 6 300\n";
  lines.population = person(3, 1, 1, 7, 10) + person(1, 1, 1, -12, 10) + person(4, 2, 2, 9, 20) +
                     person(2, 3, 2, -12, 20) + person(0, 3, 2, 0, 20);
  Inputs flat = lines;
  // Turning line ends into blanks leaves the values and their order alone, so a reader that counts
  // values rather than lines must build the same region.
  for (std::string* f : {&flat.sla, &flat.cd, &flat.dz, &flat.wg, &flat.school, &flat.population}) {
    for (char& ch : *f) {
      if (ch == '\n') ch = ' ';
    }
  }
  World a(lines);
  // Taken before the second world exists, since constructing that one points the thread's records
  // away from this one.
  const std::string expected = fingerprint(a);
  World b(flat);
  EXPECT_EQ(fingerprint(b), expected);
  EXPECT_EQ(b.agents.size(), 5u);
}

TEST(Reader, HouseholdAndClusterLinksComeFromTheirFirstRecord) {
  Inputs in;
  in.sla = "1 0\n2 0\n";
  in.cd = "10 1\n20 2\n";
  // Household 1 is named again with cluster 2; cluster 1 again with a district
  // that does not exist.
  in.population = person(3, 1, 1, 0, 10) + person(3, 1, 2, 0, 20) + person(3, 3, 1, 0, 99);
  World w(in);
  // The second person's record names cluster 2 and district 20, but household 1 is already tied to
  // cluster 1 and so to district 10.
  EXPECT_EQ(w[1].getHC().getID(), 1u);
  EXPECT_EQ(w[1].getCD().getID(), 10u);
  // District 99 goes unnoticed because cluster 1 is known by then; a district is looked up when
  // its cluster is first made.
  EXPECT_EQ(w[2].getCD().getID(), 10u);
  // Cluster 2 is created although its one mention came with a household that lives elsewhere.
  EXPECT_EQ(w.groups.household_clusters.size(), 2u);
  EXPECT_EQ(w.sla(1).getMemberCount(), 3u);
  EXPECT_EQ(w.sla(2).getMemberCount(), 0u);
}

TEST(Reader, LargestIdentifiersNameHouseholdsAndClustersLikeAnyOther) {
  Inputs in;
  // The largest 64-bit value. A lookup that reserved it as the mark of an empty slot would lose or
  // merge these groups.
  const uint64_t max = 18446744073709551615u;
  in.population =
      person(3, max, max, 0, 10) + person(1, max, max, 0, 10) + person(3, 5, max, 0, 10);
  World w(in);
  ASSERT_EQ(w.groups.households.size(), 2u);
  ASSERT_EQ(w.groups.household_clusters.size(), 1u);
  EXPECT_EQ(w[0].getHH().getID(), max);
  EXPECT_EQ(w[1].getHH().getID(), max);
  EXPECT_EQ(w[2].getHH().getID(), 5u);
  EXPECT_EQ(w[2].getHC().getID(), max);
  EXPECT_EQ(w.groups.household_clusters[0].getMemberCount(), 3u);
}

// Households and clusters are found again by their identifier, whether they
// come back later in ascending order or out of it; each keeps the index of its
// first record.
TEST(Reader, GroupsNamedAgainLaterKeepTheirFirstRecord) {
  Inputs in;
  in.cd = "10 1\n20 1\n";
  // Household 0 is an ordinary identifier here, unlike a place of work of 0.
  in.population = person(3, 1, 1, 0, 10) + person(3, 2, 1, 0, 10) + person(3, 4, 3, 0, 20) +
                  person(3, 1, 1, 0, 10) + person(3, 2, 3, 0, 20) + person(3, 0, 2, 0, 10) +
                  person(3, 4, 1, 0, 10) + person(3, 0, 3, 0, 20) + person(3, 1, 2, 0, 10);
  World w(in);
  std::vector<uint64_t> households, clusters, hh_of, hc_of;
  for (const auto& h : w.groups.households) households.push_back(h.getID());
  for (const auto& c : w.groups.household_clusters) clusters.push_back(c.getID());
  for (const Agent& a : w.agents) {
    hh_of.push_back(a.getHHIndex());
    hc_of.push_back(a.getHCIndex());
  }
  EXPECT_EQ(households, (std::vector<uint64_t>{1, 2, 4, 0}));
  EXPECT_EQ(clusters, (std::vector<uint64_t>{1, 3, 2}));
  // Indexes follow first appearance: 1, 2, 4, 0 become 0, 1, 2, 3. The seventh person names
  // household 4 and so gets 2.
  EXPECT_EQ(hh_of, (std::vector<uint64_t>{0, 1, 2, 0, 1, 3, 2, 3, 0}));
  // A household's cluster is that of its first record.
  EXPECT_EQ(hc_of, (std::vector<uint64_t>{0, 0, 1, 0, 0, 2, 1, 2, 0}));
  // The cluster counts follow the households: cluster 1 has 5 members, among them the last person,
  // whose record names cluster 2 but whose household 1 is in cluster 1.
  EXPECT_EQ(member_counts_of(w.groups.households), (std::vector<uint64_t>{3, 2, 2, 2}));
  EXPECT_EQ(member_counts_of(w.groups.household_clusters), (std::vector<uint64_t>{5, 2, 2}));
}

// Workplaces given as runs of consecutive identifiers and workplaces far apart
// are found alike; one between them is unknown.
TEST(Reader, WorkplacesAreFoundWhetherTheirIdentifiersAreCloseOrFarApart) {
  // The largest signed 64-bit value, as places of work carry a sign.
  const int64_t far = 9223372036854775807;
  // The far workplace comes last in one file and first in the other, so neither order of arrival
  // is favoured.
  for (const std::string& wg : {std::string("5 7 3\n5 100 1\n5 9223372036854775807 1\n"),
                                std::string("5 9223372036854775807 1\n5 7 3\n5 100 1\n")}) {
    SCOPED_TRACE(wg);
    Inputs in;
    in.wg = wg;
    in.population = person(3, 1, 1, 9, 10) + person(3, 2, 1, far, 10) + person(3, 3, 1, 100, 10) +
                    person(3, 4, 1, 7, 10);
    World w(in);
    std::vector<uint64_t> ids;
    for (const Agent& a : w.agents) ids.push_back(a.getWG(0).getID());
    EXPECT_EQ(ids, (std::vector<uint64_t>{9, static_cast<uint64_t>(far), 100, 7}));
    // 50 lies between the run 7 to 9 and workplace 100, so a lookup that tests just the outer
    // bounds would accept it.
    in.population += person(3, 5, 1, 50, 10);
    EXPECT_EXIT(World bad(in), testing::ExitedWithCode(1),
                "^.*/population.dat:5: Unknown place of work: 50\n$");
  }
}

// A group listed again with other values: the first listing is kept and each
// such record warns once, naming both lines; a record repeated exactly does not.
TEST(Reader, GroupsListedAgainWarnOncePerRecordAndKeepTheFirst) {
  Inputs in;
  in.sla = "1 0\n2 0\n1 0\n2 7\n";
  in.cd = "10 1\n20 2\n10 1\n10 2\n";
  in.dz = "1 5\n2 6\n1 5\n2 5\n";
  in.wg = "5 7 4\n6 20 2\n5 7 4\n6 9 3\n5 21 1\n";
  in.school = "12 5 450\n12 5 300\n12 6 450\n";
  in.population = person(3, 1, 1, 9, 20) + person(3, 2, 2, 21, 10);
  // The warnings are kept in a list that outlives one world, so it is emptied before and after to
  // keep tests apart.
  clear_warnings();
  testing::internal::CaptureStderr();
  World w(in);
  testing::internal::GetCapturedStderr();
  std::vector<std::string> got;
  // Cuts the scratch folder's path, which differs between runs, and keeps the text from the file
  // name on.
  for (const std::string& line : warnings_so_far()) got.push_back(line.substr(line.rfind('/') + 1));
  clear_warnings();
  EXPECT_EQ(got, (std::vector<std::string>{
                     "SLA.dat:4: SLA 2 listed again with second value 7; the first listing, line 2 "
                     "with second value 0, is kept",
                     "CDinSLA.dat:4: census district 10 listed again with SLA 2; the first listing, "
                     "line 1 with SLA 1, is kept",
                     "DZinSLA.dat:4: destination zone 5 listed again with SLA 2; the first listing, "
                     "line 1 with SLA 1, is kept",
                     "WG.dat:4: workplace 9 is also in the run of line 1 (4 from 7 in destination "
                     "zone 5), which keeps it",
                     "WG.dat:5: workplace 21 is also in the run of line 2 (2 from 20 in destination "
                     "zone 6), which keeps it",
                     "SCHOOLinDZ.dat:3: school 12 listed again with destination zone 6; the first "
                     "listing, line 1 with destination zone 5, is kept",
                 }));
  EXPECT_EQ(w.groups.statistical_local_areas.size(), 2u);
  EXPECT_EQ(w.groups.census_districts.size(), 2u);
  EXPECT_EQ(w.groups.working_groups.size(), 7u);  // 7 to 10, 20 and 21, and 11 of line 4
  // The first listings hold: workplace 9 in zone 5, district 10 in SLA 1.
  EXPECT_EQ(w[0].getWG(0).getDZ(), static_cast<uint32_t>(w.groups.destination_zones.find(5)));
  // The second person works at 21 and lives in district 10, which the later listing tried to move
  // to SLA 2.
  EXPECT_EQ(w[1].getSLA().getID(), 1u);
  EXPECT_EQ(w[0].getSLA().getID(), 2u);
}

TEST(Schools, RecordFileThatCannotBeWrittenIsNamedAndSkipped) {
  Inputs in = one_school(7, 10);
  // The folder does not exist and is not created, so opening the file fails while the other record
  // file can still be written.
  in.grade_record = "no_such_folder/SchoolGrades.dat";
  testing::internal::CaptureStderr();
  World w(in);
  const std::string err = testing::internal::GetCapturedStderr();
  // The whole of stderr is compared, so a second message would fail the test too.
  EXPECT_EQ(err, "Could not create record file " + w.dir().file("no_such_folder/SchoolGrades.dat") +
                     ": No such file or directory; going on without it.\n");
  EXPECT_EQ(read_file(w.dir().file("SchoolStudents.dat")), "12 2 2 2 1 0 0 \n");
  EXPECT_EQ(w.groups.grades.size(), 6u);
}

TEST(Reader, MembershipPropagatesUpTheResidentialChainAndToTheZone) {
  Inputs in;
  in.population = person(3, 1, 1, 7, 10) + person(3, 1, 1, 0, 10);
  World w(in);
  EXPECT_EQ(w[0].getHH().getMemberCount(), 2u);
  EXPECT_EQ(w[0].getHC().getMemberCount(), 2u);
  EXPECT_EQ(w.cd(10).getMemberCount(), 2u);
  EXPECT_EQ(w.sla(1).getMemberCount(), 2u);
  EXPECT_EQ(w.workplace(7).getMemberCount(), 1u);
  EXPECT_EQ(w.dz(5).getMemberCount(), 1u) << "only the worker is listed in the zone";
  EXPECT_EQ(w[1].getNumWGs(), 0u);
  // The residents come from the area through the groups below it, which is why the collections are
  // passed in.
  const auto residents = w.sla(1).getAgentIdxs(w.groups);
  EXPECT_EQ(std::vector<uint32_t>(residents.begin(), residents.end()),
            (std::vector<uint32_t>{0, 1}));
  EXPECT_DOUBLE_EQ(w.sla(1).getDensityScaling(), 4300.0 / 2);
  EXPECT_DOUBLE_EQ(w.cd(10).getDensityScaling(), 2000.0 / 2);
  // One member against a reference of 20.
  EXPECT_DOUBLE_EQ(w.workplace(7).getDensityScaling(), 20.0);
}

TEST(Reader, PrintsProgressAndSummaryInOrder) {
  Inputs in;
  in.school = "12 5 100\n";
  // One pupil is enough to divide the school into six grades with a class each, as the summary
  // shows. The progress line names agent 0 alone although two agents are made.
  in.population = person(3, 1, 1, 7, 10) + person(1, 1, 1, -12, 10);
  testing::internal::CaptureStdout();
  World w(in);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Created: 1 SLAs.\n"
            "Created: 1 CDs.\n"
            "Created: 1 DZs.\n"
            "Created: 1 WGs.\n"
            "Created: 1 Schools.\n"
            "Creating agents...\n"
            "\rCreated agent: 0\n"
            "Adding grades and classes to schools...\n"
            "Created: 1 Working Groups.\n"
            "Created: 1 Schools.\n"
            "Created: 6 Grades.\n"
            "Created: 6 Classes.\n"
            "Created: 1 Households.\n"
            "Created: 1 Household Clusters.\n"
            "Created: 2 Agents.\n");
}

// Regular-expression form of an exact stderr text.
std::string exactly(const std::string& text) {
  std::string out = "^";
  for (char c : text) {
    // Characters with a meaning in regular expressions get a backslash, so "WG.dat" becomes
    // "WG\.dat" and the brackets in "(out of 2 schools)" match themselves.
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  // The newline and end mark rule out further output after the message.
  return out + "\n$";
}

TEST(ReaderDeathTest, BadReferencesEndTheProcessWithOneLine) {
  struct Case {
    const char* name;
    Inputs in;
    std::string message;
  };
  std::vector<Case> cases;
  {
    // The default inputs are valid, so each case spoils one thing and the message can have no
    // other cause.
    Inputs in;
    in.cd = "10 1\n5 99\n";
    cases.push_back({"district in unknown SLA", in, "CDinSLA.dat:2: Unknown SLA: 99"});
  }
  {
    Inputs in;
    in.dz = "1 5\n42 6\n";
    cases.push_back({"zone in unknown SLA", in, "DZinSLA.dat:2: Unknown SLA: 42"});
  }
  {
    Inputs in;
    in.school = "12 8 450\n";
    cases.push_back({"school in unknown zone", in, "SCHOOLinDZ.dat:1: Unknown DZ: 8"});
  }
  {
    Inputs in;
    in.wg = "5 7 1\n6 100 2\n";
    cases.push_back({"workplace in unknown zone", in, "WG.dat:2: Unknown DZ: 6"});
  }
  {
    Inputs in;
    // Workplace 555 is unknown as well; the message shows that the district is looked up first.
    in.population = person(3, 1, 1, 0, 10) + person(3, 2, 2, 555, 11);
    cases.push_back(
        {"cluster in unknown district", in, "population.dat:2: Unknown census collection district: 11"});
  }
  {
    // A value too few on line 2: its record takes line 3's first value.
    Inputs in;
    in.population = person(3, 1, 1, 0, 10) + "3 2 2 0\n" + person(3, 3, 3, 0, 10);
    cases.push_back({"record a value short", in,
                     "population.dat:3: Unknown census collection district: 3 (the record's values "
                     "begin on line 2: a value too many or too few there?)"});
  }
  {
    Inputs in;
    in.population = person(3, 1, 1, 8, 10);
    cases.push_back({"unknown workplace", in, "population.dat:1: Unknown place of work: 8"});
  }
  {
    Inputs in;
    in.school = "13 5 100\n14 5 100\n";
    in.population = person(1, 1, 1, -12, 10);
    cases.push_back(
        {"unknown school", in, "population.dat:1: Unknown school: 12 (out of 2 schools)."});
  }
  for (const Case& c : cases) {
    // substr drops the leading ^ of the pattern so that any folder may stand before the file name.
    SCOPED_TRACE(c.name);
    // The file is named by its path in the test's folder.
    EXPECT_EXIT(World w(c.in), testing::ExitedWithCode(1), "^.*/" + exactly(c.message).substr(1));
  }
}

// Records past the first blocks, one a line: the population is read a block
// ahead on another thread, and the first record it cannot read the quick way
// is read carefully from where it stands.
std::string many_people(int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += person(k % 5, 1 + static_cast<uint64_t>(k / 3), 1, 0, 10);
  return out;
}

std::string replace_line(std::string text, int line, const std::string& with) {
  // Lines count from 1, and the line has to exist, as the search is not checked. The newline
  // itself stays, so later lines keep their numbers.
  size_t at = 0;
  for (int k = 1; k < line; ++k) at = text.find('\n', at) + 1;
  return text.replace(at, text.find('\n', at) - at, with);
}

TEST(ReaderDeathTest, LateBadRecordsAreNamedAsByOneReader) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> lines;
    std::string message;
  };
  const Case cases[] = {
      {"word", {{15001, "3 5000 5x 0 10"}}, "household cluster '5x' is not a number"},
      {"age", {{9001, "7 3000 1 0 10"}}, "age group 7 of record 9000 is not 0 to 4"},
      {"negative", {{20000, "3 6666 -1 0 10"}}, "household cluster '-1' is negative"},
      {"unknown workplace first",
       {{12001, "3 4000 1 8 10"}, {15001, "3 5000 5x 0 10"}},
       "Unknown place of work: 8"},
      {"word first",
       {{12001, "3 4000 1 x 10"}, {15001, "3 5000 1 8 10"}},
       "place of work 'x' is not a number"},
      {"cut short",
       {{20000, "3 6666 1"}},
       "record cut short at the end of the file: no place of work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    in.population = many_people(20000);
    for (const auto& [line, text] : c.lines)
      in.population = replace_line(in.population, line, text);
    // The expected line is the first one listed, so a case must list its lines in file order.
    const std::string where = "population.dat:" + std::to_string(c.lines.front().first) + ": ";
    EXPECT_EXIT(World w(in), testing::ExitedWithCode(1), "^.*" + exactly(where + c.message).substr(1));
  }
}

// Words the quick reader leaves to the careful one, late in the file: read as
// before, and the records after them too.
TEST(Reader, UnusualWordsLateInTheFileReadAsBefore) {
  Inputs in;
  // A plus sign, a long run of leading zeros and a negative zero are all valid: age 3, household
  // 3334, cluster 0.
  in.population = replace_line(many_people(20000), 10001, "+3 00000000000000000000003334 -0 0 10");
  in.population = replace_line(in.population, 17001, "4 18446744073709551615 1 7 10");
  World w(in);
  ASSERT_EQ(w.agents.size(), 20000u);
  EXPECT_EQ(w[10000].getAgeGroup(), 3);
  EXPECT_EQ(w[10000].getHH().getID(), 3334u);
  EXPECT_EQ(w[10000].getHHIndex(), w[9999].getHHIndex());
  // Its household came first with cluster 1; cluster 0 is made all the same.
  EXPECT_EQ(w[10000].getHC().getID(), 1u);
  EXPECT_EQ(w[17000].getHH().getID(), 18446744073709551615u);
  EXPECT_EQ(w[17000].getWG(0).getID(), 7u);
  // Integer division gives 6666, so the last person is in household 6667, which shows that reading
  // went on correctly after the odd lines.
  EXPECT_EQ(w[19999].getHH().getID(), 1u + 19999 / 3);
  EXPECT_EQ(w.groups.household_clusters.size(), 2u);
}

}  // namespace

namespace {

// A file that cannot be read is not an empty one: a population cut short by a
// read error would pass for the whole region.
TEST(ReaderDeathTest, UnreadableFileEndsTheProcessWithOneLine) {
  TempDir dir;
  // A folder under the file's name cannot be read as a file, and the failure does not depend on
  // permissions.
  std::filesystem::create_directories(dir.file("population.dat"));
  NumberReader in(dir.file("population.dat"));
  EXPECT_EXIT(in.require(), testing::ExitedWithCode(1),
              "^Cannot read " + dir.file("population.dat") + ": Is a directory\n$");
}

}  // namespace

namespace {

// A check of the inputs creates nothing, the school records included.
TEST(Schools, NoRecordFilesWhenTheyAreNotWanted) {
  Inputs in = one_school(7, 10);
  in.school_records = false;
  World w(in);
  // The school is still divided; the option affects the files alone.
  EXPECT_EQ(w.groups.grades.size(), 6u);
  EXPECT_FALSE(std::filesystem::exists(w.dir().file("SchoolGrades.dat")));
  EXPECT_FALSE(std::filesystem::exists(w.dir().file("SchoolStudents.dat")));
}

}  // namespace

namespace {

// Values of every length, with and without signs and leading zeros, between
// every kind of blank, over more than one buffer of the reader: each is read
// whole, on its line, and the last one needs no line end.
TEST(NumberReader, ReadsEveryValueWholeOnItsLineAcrossBuffers) {
  TempDir dir;
  // A fixed seed gives the same text on each run, so a failing position can be found again.
  std::mt19937_64 gen(20);
  const char* const blanks[] = {" ", "\t", "  \t ", "\r\n", "\n", "\n\n", "\v", "\f", " \r\n"};
  // The text opens with a UTF-8 byte order mark, which must not become part of the first value.
  std::string text = "\xEF\xBB\xBF";
  std::vector<uint64_t> values, lines;
  uint64_t line = 1;
  // 5 MiB of text, so that values and blanks fall across buffer ends.
  while (text.size() < (size_t{5} << 20)) {
    const int digits = 1 + static_cast<int>(gen() % 20);
    uint64_t v = gen();
    std::string word = std::to_string(v);
    if (static_cast<int>(word.size()) > digits) {
      // Cutting a number to its leading digits gives a smaller one, so it still fits 64 bits.
      word = word.substr(0, static_cast<size_t>(digits));
      v = std::stoull(word);
    }
    // Both prefixes can fall on one word, as in +000123, and leave its value unchanged.
    if (gen() % 8 == 0) word = "000" + word;
    if (gen() % 8 == 0) word = "+" + word;
    values.push_back(v);
    // Stored before the blank is counted, since a value belongs to the line it stands on.
    lines.push_back(line);
    text += word;
    const std::string blank = blanks[gen() % std::size(blanks)];
    // Only \n moves the line on: \r\n counts once, \n\n twice, and tabs, \v and \f not at all.
    for (char c : blank) line += c == '\n';
    text += blank;
  }
  // The largest value, a negative zero, which reads as 0, and a last value that ends with the
  // file.
  text += "18446744073709551615 -0 7";
  for (uint64_t v : {uint64_t{18446744073709551615u}, uint64_t{0}, uint64_t{7}}) {
    values.push_back(v);
    lines.push_back(line);
  }
  dir.write("numbers.dat", text);
  NumberReader in(dir.file("numbers.dat"));
  in.require();
  for (size_t k = 0; k < values.size(); ++k) {
    // Stops at the first mismatch, as one split or joined value would shift the rest.
    ASSERT_TRUE(in.more()) << k;
    ASSERT_EQ(in.read_unsigned("value"), values[k]) << k;
    // Asked after the read, so it must name the line of the value just returned, even if newlines
    // follow it.
    ASSERT_EQ(in.line(), lines[k]) << k;
  }
  EXPECT_FALSE(in.more());
}

}  // namespace
