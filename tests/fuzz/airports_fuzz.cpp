// The airport file against a fixed small region.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "population/create_population.h"
#include "seeding/epidemic.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The region is static, so it is built on the first input and reused by later ones; only the
  // airport file changes between inputs.
  static agent_map_type agents;
  static Groups groups;
  static Agent::Stores stores;
  static const bool region = [] {
    fuzz::write_small_region();
    const std::string& dir = fuzz::init();
    CreatePopulation::readPopulation(agents, groups, stores, dir, dir + "population.dat",
                                     fuzz::read_options());
    return true;
  }();
  (void)region;
  fuzz::write_file(Epidemic::seeded_sla_fname, {reinterpret_cast<const char*>(data), size});
  // A fresh object for each input, so the airport count below starts from zero.
  Epidemic seeding;
  clear_warnings();  // an airport file that infects nobody warns, each time
  try {
    seeding.init_airport_seeded_slas(fuzz::init(), groups);
  } catch (const fuzz::Refused&) {
    return 0;
  }
  // A read that succeeds made one airport of every line that holds a word.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t lines = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Blank lines do not count, but a last line without a newline does: "a\n \nb" gives 2.
    if (line.find_first_not_of(" \t\r\v\f") != std::string_view::npos) ++lines;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines != seeding.n_commuters_to_airport_agents_.size()) __builtin_trap();
  for (const auto& [passengers, catchment] : seeding.n_commuters_to_airport_agents_) {
    // The largest value that fits in 32 unsigned bits.
    if (passengers > 4294967295u) __builtin_trap();
    for (uint32_t id : catchment) {
      // Catchment ids are used as agent numbers, so with the ten agents of the small region an id
      // of 10 is already out of range.
      if (id >= agents.size()) __builtin_trap();
    }
  }
  return 0;
}
