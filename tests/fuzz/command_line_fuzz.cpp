// The command line: arguments separated by NUL bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  // The length 1 is given because a literal read as a C string would stop at the NUL and leave an
  // empty separator.
  const auto parts = fuzz::split({reinterpret_cast<const char*>(data), size}, std::string_view("\0", 1), 32);
  std::vector<std::string> args = {"epiregion"};
  for (const auto& p : parts) {
    // This also drops the empty parts that split adds to reach 32.
    if (!p.empty()) args.emplace_back(p);
  }
  std::vector<char*> argv;
  // Pointers are taken only once args is full, as a growing vector would move the strings they
  // point to.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Settings s;
  s.set_directories("/work");
  const auto error = try_parse_arguments(static_cast<int>(args.size()), argv.data(), s);
  // The message names the value as given, which may hold any text.
  if (error) {
    if (error->empty()) __builtin_trap();
    return 0;
  }
  s.pop_fname = s.database_input + "population.dat";
  const SeedType type = choose_seed_type(s.p_pop_to_infect, s.p_agents_to_infect_in_sla);
  const std::string folder = results_folder_name(s, type, "2026-01-01_00-00-00");
  const std::string banner = start_banner(s);
  if (folder.empty() || banner.empty()) __builtin_trap();
  return 0;
}
