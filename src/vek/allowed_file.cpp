#include "vek/allowed_file.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "base/path_text.h"
#include "log/log.h"
#include "platform/path_syntax.h"
#include "platform/paths.h"
#include "vek/log_target.h"
#include "vek/path_rules.h"

namespace vekagent::vek {

namespace {

VekError not_into_allowed_folder(std::string_view shown) {
  return VekError::invalid_parameters(fmt::format("File {} is not into allowed folder", shown));
}

}  // namespace

Result<std::optional<std::string>, VekError> resolve_allowed_file(const std::optional<std::string>& requested,
                                                                  const std::filesystem::path& base_folder) {
  if (!requested) return std::nullopt;
  LOG_DEBUG(kLogTarget, "Using base path {}", debug_path(base_folder));

  const platform::PathStyle style = platform::native_path_style();
  const std::string joined_text = platform::join_path(utf8_from_path(base_folder), *requested, style);
  const std::filesystem::path joined = path_from_utf8(joined_text);
  // Opening a share would present the service's credentials to a host the name chooses, opening
  // a device or a pipe would reach a local server or another host's printer, and a name cut
  // short at a NUL names another file than the one checked: none is opened at all.
  if (!platform::opens_the_file_it_names(joined_text, style)) {
    return unexpected(not_into_allowed_folder(display_path(joined)));
  }
  const auto canonical = platform::canonical_path(joined);
  if (!canonical) {
    return unexpected(VekError::invalid_parameters(
        fmt::format("Error resolving file {}: {}", debug_path(joined), canonical.error().display())));
  }
  if (!*canonical) return unexpected(not_into_allowed_folder(display_path(joined)));
  const std::filesystem::path& found = **canonical;
  std::string resolved(strip_verbatim_prefix(utf8_from_path(found)));
  const std::string shown = debug_path(path_from_utf8(resolved));
  LOG_DEBUG(kLogTarget, "Resolved path is {}", shown);

  // Only the file is canonicalised: a folder configured through a link admits nothing.
  const std::optional<std::string> base = valid_utf8_from_path(base_folder);
  if (!valid_utf8_from_path(found) || !base || !path_lies_within(resolved, *base, style)) {
    return unexpected(not_into_allowed_folder(shown));
  }
  return resolved;
}

}  // namespace vekagent::vek
