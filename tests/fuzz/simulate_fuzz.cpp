// Whole short runs on a fuzzed region: whatever the readers accept, the days
// that follow must not crash. The input holds SLA, CDinSLA, DZinSLA, WG,
// SCHOOLinDZ, population and SeedSLAs files and the three parameter files,
// separated by lines of "%%"; the first byte chooses the seeding strategy.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "driver/simulation.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kFiles[] = {"SLA.dat",
                              "CDinSLA.dat",
                              "DZinSLA.dat",
                              "WG.dat",
                              "SCHOOLinDZ.dat",
                              "population.dat",
                              "SeedSLAs.dat",
                              "Parameter_input/Parameter_input.dat",
                              "Pharm_intervention_input/pharm_intervention_input.dat",
                              "SD_intervention_input/SD_intervention_input.dat"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& dir = fuzz::init();
  static const bool folders = [&] {
    for (const char* d : {"Parameter_input", "Pharm_intervention_input", "SD_intervention_input"}) {
      std::filesystem::create_directories(dir + d);
    }
    return true;
  }();
  (void)folders;
  fuzz::write_parts({reinterpret_cast<const char*>(data) + 1, size - 1}, kFiles);
  fuzz::write_file("loaded_seed.dat", "12345\n");
  if (fuzz::workplaces_listed() > 100000) return 0;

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

  try {
    clear_warnings();
    run_program(static_cast<int>(args.size()), argv.data());
  } catch (const fuzz::Refused&) {
  }
  return 0;
}
