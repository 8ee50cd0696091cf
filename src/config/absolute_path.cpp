/*
 * Decides from a path's text whether it is absolute, using POSIX or Windows rules chosen by the
 * platform's native path style. On Windows that means a drive letter with a colon and a separator,
 * or two leading separators followed by a verbatim, device, or UNC prefix with a non-empty server
 * and share.
 */
#include "config/absolute_path.h"

#include "base/path_text.h"
#include "platform/paths.h"

namespace vekagent::config {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The component that starts at `start`, up to the next separator.
std::string_view component_at(std::string_view path, size_t start) {
  // A start past the end gives an empty component. For example, with \\srv the server "srv" ends
  // the text, and the share would start at 6 in a text of size 5.
  if (start > path.size()) return {};
  const auto rest = path.substr(start);
  size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end])) ++end;
  return rest.substr(0, end);
}

}  // namespace

bool is_absolute_path(const std::filesystem::path& path) {
  const std::string text = utf8_from_path(path);
  return platform::native_path_style() == platform::PathStyle::Windows ? is_absolute_windows_path(text)
                                                                        : is_absolute_posix_path(text);
}

bool is_absolute_posix_path(std::string_view path) { return path.starts_with('/'); }

bool is_absolute_windows_path(std::string_view path) {
  // A drive prefix decides on its own: "C:\x" and "C:/x" are absolute, "C:x" is not.
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':') return is_separator(path[2]);
  // Anything without two leading separators, such as "\init" or "/init", is not absolute on
  // Windows.
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return false;
  // Verbatim (\\?\…) and device (\\.\…) prefixes carry their root with them.
  if (path.starts_with(R"(\\?\)") || (path.size() >= 4 && path[2] == '.' && is_separator(path[3]))) return true;
  const auto server = component_at(path, 2);
  const auto share = component_at(path, 2 + server.size() + 1);
  return !server.empty() && !share.empty();
}

}  // namespace vekagent::config
