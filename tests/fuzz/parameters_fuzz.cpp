// The three parameter files: the first byte chooses the file, the rest is its text.
// Whatever is read, the checks pass or refuse, and the printed blocks can be made.
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "base/parameters.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SlaIdentifiers slas = {101, 102, 103};
  if (size == 0) return 0;
  const std::string& dir = fuzz::init();
  const std::string path = dir + "parameters.dat";
  fuzz::write_file("parameters.dat", {reinterpret_cast<const char*>(data) + 1, size - 1});
  Parameters p;  // every input starts from the defaults
  clear_warnings();
  try {
    switch (data[0] % 3) {
      case 0:
        parse_Parameters(p, path);
        break;
      case 1:
        parse_pharm_intervention_params(p, path, slas);
        break;
      default:
        parse_SD_intervention_inputs(p, path);
        break;
    }
    check_parameters(p);
  } catch (const fuzz::Refused&) {
  }
  const std::string text = settings_record_text(p, {10, 180, 1}) +
                           disease_parameter_block(p) + pharmaceutical_parameter_block(p) +
                           social_distancing_parameter_block(p);
  if (text.empty()) __builtin_trap();
  return 0;
}
