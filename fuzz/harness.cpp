/*
 * Each harness process gets one scratch folder: a function-local static made on the first call and
 * shared by every later call.
 */
#include "harness.h"

#include "temp_dir.h"

namespace vekagent::fuzz {

const std::filesystem::path& scratch_folder() {
  static const testing::TempDir folder;
  return folder.path();
}

std::filesystem::path write_scratch_file(std::string_view name, std::string_view content) {
  const std::filesystem::path path = scratch_folder() / name;
  testing::write_file(path, content);
  return path;
}

}  // namespace vekagent::fuzz
