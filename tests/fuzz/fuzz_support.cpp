/*
 * Gives the fuzz targets a private directory, silent output and a way to survive refusals, and
 * checks the region readers against an independent count. init() does the setup once, and the
 * helpers that touch files call it themselves, so a target need not call it first. A fatal message
 * passes through refuse(), which throws Refused, and the code that called the reader catches it.
 * After a read that succeeds, read_region() counts the records again from the raw files and traps
 * on a difference.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <streambuf>
#include <vector>

#include "base/errors.h"
#include "base/random.h"
#include "population/create_population.h"
#include "seeding/epidemic.h"

namespace fuzz {
namespace {

class NullBuffer : public std::streambuf {
 protected:
  // Returning EOF would report a failure and put std::cout into an error state, so the end-of-file
  // case answers 0.
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A refusal must be one non-empty line.
void refuse(const std::string& line) {
  // A malformed message aborts, so the fuzzer records it as a crash; a well-formed one is an
  // ordinary outcome and leaves by the exception.
  if (line.empty() || line.find('\n') != std::string::npos) {
    std::fprintf(stderr, "fatal message is not one line: [%s]\n", line.c_str());
    std::abort();
  }
  throw Refused{};
}

}  // namespace

const std::string& init() {
  static const std::string dir = [] {
    // Static because std::cout keeps the bare pointer after this lambda has returned.
    static NullBuffer null_buffer;
    std::cout.rdbuf(&null_buffer);
    set_fatal_handler(refuse);
    // Draws outside a run (the seed files) go to streams of the fuzzer's own.
    static rng::Streams streams;
    static const rng::Bind bound(streams);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/epiregion-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    // The closing slash lets callers append a file name directly.
    std::string d = std::string(tmpl) + "/";
    return d;
  }();
  return dir;
}

const ReadOptions& read_options() {
  static const ReadOptions options{init() + "SchoolGrades.dat", init() + "SchoolStudents.dat"};
  return options;
}

void write_file(const std::string& name, std::string_view data) {
  // Binary mode keeps the fuzzer's bytes unchanged, and truncation removes the tail of a longer
  // earlier input. The stream closes on return, so a reader can open the file straight away.
  std::ofstream out(init() + name, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Returns exactly max_parts views into data, which must outlive them. The last part keeps the
// remaining separators, and missing parts are empty: "a%b%c" split at "%" gives "a" and "b%c" for
// two parts, and "a" gives "a", "", "" for three.
std::vector<std::string_view> split(std::string_view data, std::string_view separator, size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const size_t at = data.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + separator.size());
  }
  parts.push_back(data);
  parts.resize(max_parts);
  return parts;
}

void write_parts(std::string_view data, std::span<const char* const> names) {
  const auto parts = split(data, "\n%%\n", names.size());
  for (size_t i = 0; i < names.size(); ++i) write_file(names[i], parts[i]);
}

namespace {

// The whitespace-separated words of a file, counted here without the readers:
// a byte-order mark at the start is skipped.
std::vector<std::string> words_of(const std::string& name) {
  std::ifstream in(init() + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> words;
  std::string w;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  // A last word that runs to the end of the file has no blank after it to store it.
  if (!w.empty()) words.push_back(w);
  return words;
}

bool is_integer(const std::string& w) {
  // The word must not be empty. A sign alone is no integer: for "-" the size 1 is not greater than
  // the start 1.
  const size_t from = (w[0] == '+' || w[0] == '-') ? 1 : 0;
  return w.size() > from && w.find_first_not_of("0123456789", from) == std::string::npos;
}

// Complete records of `fields` integers each, or a trap if a read that
// succeeded left a word that is no integer or a record cut short.
std::vector<std::vector<std::string>> records_of(const std::string& name, size_t fields) {
  const auto words = words_of(name);
  if (words.size() % fields != 0) {
    std::fprintf(stderr, "%s read although its last record is cut short\n", name.c_str());
    __builtin_trap();
  }
  std::vector<std::vector<std::string>> records;
  for (size_t i = 0; i < words.size(); i += fields) {
    records.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(i),
                         words.begin() + static_cast<std::ptrdiff_t>(i + fields));
    for (const auto& w : records.back()) {
      if (!is_integer(w)) {
        std::fprintf(stderr, "%s read although it holds '%s'\n", name.c_str(), w.c_str());
        __builtin_trap();
      }
    }
  }
  return records;
}

size_t distinct_first(const std::vector<std::vector<std::string>>& records, size_t field) {
  std::set<uint64_t> ids;
  // Ids are compared as numbers, so "7" and "07" count once. The field is a column index, since
  // zones stand in the second column.
  for (const auto& r : records) ids.insert(std::stoull(r[field]));
  return ids.size();
}

void expect_count(const char* what, size_t read, size_t counted) {
  if (read != counted) {
    std::fprintf(stderr, "%s: the reader made %zu, the file holds %zu\n", what, read, counted);
    __builtin_trap();
  }
}

}  // namespace

void read_region() {
  const std::string& dir = init();
  clear_warnings();
  agent_map_type agents;
  Groups groups;
  Agent::Stores stores;
  try {
    CreatePopulation::readPopulation(agents, groups, stores, dir, dir + "population.dat",
                                     read_options());
  } catch (const Refused&) {
    return;
  }
  // A read that succeeds used every record of every file.
  expect_count("SLAs", groups.statistical_local_areas.size(),
               distinct_first(records_of("SLA.dat", 2), 0));
  expect_count("districts", groups.census_districts.size(),
               distinct_first(records_of("CDinSLA.dat", 2), 0));
  expect_count("zones", groups.destination_zones.size(),
               distinct_first(records_of("DZinSLA.dat", 2), 1));
  std::set<uint64_t> workplaces;
  for (const auto& r : records_of("WG.dat", 3)) {
    // Each record lists a run of consecutive ids: "501 1 3" stands for 1, 2 and 3. The set counts
    // an id once when runs overlap.
    const uint64_t first = std::stoull(r[1]), count = std::stoull(r[2]);
    for (uint64_t k = 0; k < count; ++k) workplaces.insert(first + k);
  }
  expect_count("workplaces", groups.working_groups.size(), workplaces.size());
  expect_count("schools", groups.schools.size(),
               distinct_first(records_of("SCHOOLinDZ.dat", 3), 0));
  // Agents are counted by record, with no removal of duplicates.
  expect_count("agents", agents.size(), records_of("population.dat", 5).size());
}

uint64_t workplaces_listed() {
  // Counted leniently: only a guard against inputs that measure memory.
  uint64_t total = 0;
  const auto words = words_of("WG.dat");
  for (size_t i = 2; i < words.size(); i += 3) {
    // Fewer than 19 characters keeps the number below 10^18, so std::stoull cannot throw. Other
    // words are skipped, not trapped, because this may run on input that a reader would refuse.
    if (is_integer(words[i]) && words[i][0] != '-' && words[i].size() < 19)
      total += std::stoull(words[i]);
  }
  return total;
}

void write_small_region() {
  write_file("SLA.dat", "101 0\n102 0\n103 0\n");
  write_file("CDinSLA.dat", "1001 101\n1002 102\n1003 103\n");
  write_file("DZinSLA.dat", "101 501\n102 502\n103 503\n");
  write_file("WG.dat", "501 1 3\n502 4 2\n");
  write_file("SCHOOLinDZ.dat", "7 503 40\n8 501 20\n");
  write_file("population.dat",
             "0 1 1 -7 1001\n1 1 1 -7 1001\n2 1 1 1 1001\n3 2 1 0 1001\n"
             "1 3 2 -8 1002\n2 3 2 -7 1002\n2 4 3 4 1003\n4 5 3 0 1003\n"
             "0 6 3 -8 1003\n2 6 3 5 1003\n");
}

}  // namespace fuzz
