#include "driver/guide_path.h"

#include <filesystem>
#include <system_error>

#include "driver/version.h"

std::string guide_path() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The binary itself, links followed: a link in another bin/ finds the guide
  // installed with the binary it points to.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = (exe.parent_path() / build_info::guide_from_bin).lexically_normal();
    if (fs::is_regular_file(installed, ec)) return installed.string();
  }
  if (fs::is_regular_file(build_info::source_guide, ec)) return build_info::source_guide;
  return "docs/guide.md";
}
