/*
 * Decides whether a tool path names a Windows batch file, which the platform may start through its
 * command interpreter.
 */
#include "config/tool_path.h"

#include "base/path_text.h"
#include "platform/process.h"
#include "support/unicode.h"

namespace vekagent::config {

bool runs_through_interpreter(const std::filesystem::path& tool) {
  return platform::runs_batch_files_through_interpreter() && names_batch_file(utf8_from_path(tool));
}

bool names_batch_file(std::string_view path) {
  const size_t name_start = path.find_last_of("\\/") + 1;  // 0 when there is no separator
  std::string_view name = path.substr(name_start);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  // A name with no dot, or made only of dots and spaces, has no extension: "vek" and "..." both
  // give false.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = to_lower(name.substr(dot));
  return extension == ".bat" || extension == ".cmd";
}

}  // namespace vekagent::config
