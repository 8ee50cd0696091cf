/*
 * Compares path texts as lists of components from platform::path_components, first folding Windows
 * texts with to_upper_as_file_names so that names differing only in case match; the verbatim
 * prefix is removed by a plain text check.
 */
#include "vek/path_rules.h"

#include <string>

#include "support/unicode.h"

namespace vekagent::vek {
namespace {

constexpr std::string_view kVerbatimPrefix = R"(\\?\)";

bool components_lie_within(std::string_view path, std::string_view folder, PathStyle style) {
  const auto path_parts = platform::path_components(path, style);
  const auto folder_parts = platform::path_components(folder, style);
  // A folder with more components than the path cannot contain it, and this check also keeps the
  // index below within path_parts.
  if (folder_parts.size() > path_parts.size()) return false;
  for (size_t i = 0; i < folder_parts.size(); ++i) {
    if (path_parts[i] != folder_parts[i]) return false;
  }
  return true;
}

}  // namespace

bool path_lies_within(std::string_view path, std::string_view folder, PathStyle style) {
  if (style == PathStyle::Posix) return components_lie_within(path, folder, style);
  return components_lie_within(to_upper_as_file_names(path), to_upper_as_file_names(folder), style);
}

std::string_view strip_verbatim_prefix(std::string_view path) {
  return path.starts_with(kVerbatimPrefix) ? path.substr(kVerbatimPrefix.size()) : path;
}

}  // namespace vekagent::vek
