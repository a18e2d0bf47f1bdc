#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "driver/errors.h"
#include "population/create_population.h"
#include "population/number_reader.h"
#include "seeding/epidemic.h"

namespace fuzz {
namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A refusal must be one non-empty line.
void refuse(const std::string& line) {
  if (line.empty() || line.find('\n') != std::string::npos) {
    std::fprintf(stderr, "fatal message is not one line: [%s]\n", line.c_str());
    std::abort();
  }
  throw Refused{};
}

}  // namespace

const std::string& init() {
  static const std::string dir = [] {
    static NullBuffer null_buffer;
    std::cout.rdbuf(&null_buffer);
    set_fatal_handler(refuse);
    // The population reader caches the household tables, as the program fills them first.
    Epidemic::init_transmission_rates(0.08, 2.75);
    char tmpl[] = "/tmp/epiregion-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::string d = std::string(tmpl) + "/";
    CreatePopulation::school_grade_filename = d + "SchoolGrades.dat";
    CreatePopulation::school_student_filename = d + "SchoolStudents.dat";
    return d;
  }();
  return dir;
}

void write_file(const std::string& name, std::string_view data) {
  std::ofstream out(init() + name, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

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

void read_region() {
  const std::string& dir = init();
  try {
    agent_map_type agents;
    Groups groups;
    CreatePopulation::readPopulation(agents, groups, dir, dir + "population.dat");
  } catch (const Refused&) {
  }
}

uint64_t workplaces_listed() {
  NumberReader in(init() + "WG.dat");
  uint64_t dz = 0, first = 0, total = 0;
  uint32_t count = 0;
  while (in.read(dz) && in.read(first) && in.read(count)) total += count;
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
