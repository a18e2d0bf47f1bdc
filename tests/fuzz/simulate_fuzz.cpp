// Whole short runs on a fuzzed region: whatever the readers accept, the days
// that follow must not crash. The input holds SLA, CDinSLA, DZinSLA, WG,
// SCHOOLinDZ, population and SeedSLAs files separated by lines of "%%"; the
// first byte chooses the seeding strategy.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/simulation.h"
#include "population/number_reader.h"
#include "seeding/epidemic.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kFiles[] = {"SLA.dat",        "CDinSLA.dat",    "DZinSLA.dat", "WG.dat",
                              "SCHOOLinDZ.dat", "population.dat", "SeedSLAs.dat"};

uint64_t workplaces_in(const std::string& path) {
  NumberReader in(path);
  uint64_t dz = 0, first = 0, total = 0;
  uint32_t count = 0;
  while (in.read(dz) && in.read(first) && in.read(count)) total += count;
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& dir = fuzz::init();
  const auto parts = fuzz::split({reinterpret_cast<const char*>(data) + 1, size - 1}, "\n%%\n", 7);
  for (size_t i = 0; i < 7; ++i) fuzz::write_file(kFiles[i], parts[i]);
  fuzz::write_file("loaded_seed.dat", "12345\n");
  if (workplaces_in(dir + "WG.dat") > 100000) return 0;  // valid, but only measures memory

  const std::string out = dir + "out/";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out + "results");
  std::vector<std::string> args = {"epiregion", "-f", dir, "-b", out, "-d", "3"};
  switch (data[0] % 3) {
    case 1: args.insert(args.end(), {"-s", "1", "-a", "0.5"}); break;
    case 2: args.insert(args.end(), {"-c", "0.5"}); break;
    default: break;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Epidemic::n_commuters_to_airport_agents_.clear();
  Epidemic::agent_list_.clear();
  try {
    run_program(static_cast<int>(args.size()), argv.data());
  } catch (const fuzz::Refused&) {
  }
  return 0;
}
