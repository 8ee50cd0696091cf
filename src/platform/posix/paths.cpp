/*
 * POSIX answers for the path style, the switch characters and canonical paths; canonical_path
 * resolves through realpath and gives either a path or an error, never an empty optional.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <memory>

#include "platform/system_errors.h"

namespace vekagent::platform {

PathStyle native_path_style() { return PathStyle::Posix; }

std::string_view switch_characters() { return "-"; }

Result<std::optional<std::filesystem::path>, OsError> canonical_path(const std::filesystem::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return unexpected(last_os_error());
  return std::filesystem::path(resolved.get());
}

}  // namespace vekagent::platform
