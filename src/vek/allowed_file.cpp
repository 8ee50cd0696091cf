#include "vek/allowed_file.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "base/path_text.h"
#include "log/log.h"
#include "platform/paths.h"
#include "vek/log_target.h"
#include "vek/path_rules.h"

namespace vekagent::vek {

Result<std::optional<std::string>, VekError> resolve_allowed_file(const std::optional<std::string>& requested,
                                                                  const std::filesystem::path& base_folder) {
  if (!requested) return std::nullopt;
  LOG_DEBUG(kLogTarget, "Using base path {}", debug_path(base_folder));

  const std::filesystem::path joined = base_folder / path_from_utf8(*requested);
  const auto canonical = platform::canonical_path(joined);
  if (!canonical) {
    return unexpected(VekError::invalid_parameters(
        fmt::format("Error resolving file {}: {}", debug_path(joined), canonical.error().display())));
  }
  std::string resolved(strip_verbatim_prefix(utf8_from_path(*canonical)));
  const std::string shown = debug_path(path_from_utf8(resolved));
  LOG_DEBUG(kLogTarget, "Resolved path is {}", shown);

  // Only the file is canonicalised: a folder configured through a link admits nothing.
  const std::optional<std::string> base = valid_utf8_from_path(base_folder);
  if (!valid_utf8_from_path(*canonical) || !base || !path_lies_within(resolved, *base, platform::native_path_style())) {
    return unexpected(VekError::invalid_parameters(fmt::format("File {} is not into allowed folder", shown)));
  }
  return resolved;
}

}  // namespace vekagent::vek
