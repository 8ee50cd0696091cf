/*
 * Reads paths as text in Windows or POSIX syntax, without touching the file system. It tells
 * whether a path is absolute, splits it into components, joins a name onto a folder, and judges
 * whether a Windows path plainly opens a file on a drive. windows_prefix_length finds a drive,
 * share, verbatim or device prefix, which path_components, join_path and names_reserved_device set
 * apart from the names after it.
 */
#include "platform/path_syntax.h"

#include <algorithm>
#include <array>

#include "base/ascii_case.h"
#include "base/path_text.h"

namespace vekagent::platform {
namespace {

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The next name from `pos` on, separators before it skipped; empty at the end.
std::string_view next_name(std::string_view text, std::size_t& pos, PathStyle style) {
  while (pos < text.size() && is_separator(text[pos], style)) ++pos;
  // Example: text "a//b" with pos 1 skips to 3, returns "b" and leaves pos at 4.
  const std::size_t start = pos;
  while (pos < text.size() && !is_separator(text[pos], style)) ++pos;
  return text.substr(start, pos - start);
}

// The name that starts at `start`, up to the next separator.
std::string_view name_at(std::string_view text, std::size_t start, PathStyle style) {
  // A start past the end yields no name. With `\\srv` the share would start at 6 in a text of 5,
  // so the path is not absolute.
  if (start > text.size()) return {};
  std::size_t end = start;
  while (end < text.size() && !is_separator(text[end], style)) ++end;
  return text.substr(start, end - start);
}

bool is_absolute_windows_path(std::string_view path) {
  constexpr PathStyle style = PathStyle::Windows;
  // A drive is absolute only with a separator after it: "C:\x" is absolute, while the
  // drive-relative "C:x" is not.
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':') return is_separator(path[2], style);
  if (path.size() < 2 || !is_separator(path[0], style) || !is_separator(path[1], style)) return false;
  // Verbatim (\\?\…) and device (\\.\…) prefixes carry their root with them.
  if (path.starts_with(R"(\\?\)") || (path.size() >= 4 && path[2] == '.' && is_separator(path[3], style))) {
    return true;
  }
  const std::string_view server = name_at(path, 2, style);
  // A share path needs both names: `\\srv\share` is absolute, `\\srv` alone is not.
  return !server.empty() && !name_at(path, 2 + server.size() + 1, style).empty();
}

// The name as Windows reads it for a device: up to its first dot (an extension, or dots that end
// it) or colon (a stream), without the spaces before that.
std::string_view device_part(std::string_view name) {
  // Example: "con  .log" cuts to "con  " and then trims to "con"; "aux:stream" gives "aux".
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

bool is_reserved_device_name(std::string_view name) {
  name = device_part(name);
  constexpr std::array<std::string_view, 6> kNames = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const std::string_view reserved : kNames) {
    if (same_ignoring_ascii_case(name, reserved)) return true;
  }
  // A port name needs at least one byte after "com" or "lpt", so "com" alone is not reserved.
  if (name.size() < 4) return false;
  const std::string_view port = name.substr(0, 3);
  if (!same_ignoring_ascii_case(port, "com") && !same_ignoring_ascii_case(port, "lpt")) return false;
  const std::string_view number = name.substr(3);
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (const std::string_view superscript : kSuperscripts) {
    if (number == superscript) return true;
  }
  // Otherwise exactly one ASCII digit must follow: "COM1" and "lpt0" are reserved, "com10" is not.
  return number.size() == 1 && number[0] >= '0' && number[0] <= '9';
}

// The length of a Windows path's prefix; 0 when it has none.
std::size_t windows_prefix_length(std::string_view path) {
  constexpr PathStyle style = PathStyle::Windows;
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return 2;
  if (path.size() < 2 || !is_separator(path[0], style) || !is_separator(path[1], style)) return 0;
  std::size_t pos = 2;
  const bool verbatim_or_device =
      path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3], style);
  // Example: `\\?\C:\x` reads the name "C:" and returns 6, so the prefix is `\\?\C:`. Only a "UNC"
  // name goes on to read a server and a share, as `\\srv\share\x` does, returning 11.
  if (verbatim_or_device) {
    pos = 3;
    if (next_name(path, pos, style) != "UNC") return pos;
  }
  next_name(path, pos, style);  // server
  next_name(path, pos, style);  // share
  return pos;
}

}  // namespace

bool is_absolute_path(const std::filesystem::path& path) {
  return is_absolute_path(utf8_from_path(path), native_path_style());
}

bool is_absolute_path(std::string_view path, PathStyle style) {
  return style == PathStyle::Windows ? is_absolute_windows_path(path) : path.starts_with('/');
}

std::vector<std::string_view> path_components(std::string_view path, PathStyle style) {
  std::vector<std::string_view> parts;
  std::size_t pos = style == PathStyle::Windows ? windows_prefix_length(path) : 0;
  // Example: `C:\a\.\b` gives "C:", "/", "a", "b". Names that are "." are dropped, ".." is kept,
  // and "/" marks a root after any prefix.
  if (pos > 0) parts.push_back(path.substr(0, pos));
  if (pos < path.size() && is_separator(path[pos], style)) parts.push_back("/");
  for (std::string_view name = next_name(path, pos, style); !name.empty(); name = next_name(path, pos, style)) {
    if (name != ".") parts.push_back(name);
  }
  return parts;
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
  const bool rooted = !name.empty() && is_separator(name[0], style);
  if (style == PathStyle::Posix) {
    if (rooted) return std::string(name);
  } else {
    if (windows_prefix_length(name) > 0) return std::string(name);
    // A rooted name keeps only the folder's prefix: folder `C:\a` with `\x` gives `C:\x`.
    if (rooted) return std::string(folder.substr(0, windows_prefix_length(folder))) + std::string(name);
  }
  std::string joined(folder);
  // A bare drive takes the name with no separator, so "C:" and "x" give the drive-relative "C:x".
  // An empty folder gives the name alone.
  const bool bare_drive = style == PathStyle::Windows && joined.size() == 2 && windows_prefix_length(joined) == 2;
  if (!joined.empty() && !is_separator(joined.back(), style) && !bare_drive) {
    joined += style == PathStyle::Windows ? '\\' : '/';
  }
  return joined + std::string(name);
}

bool is_plain_drive_path(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return true;
  // Share, verbatim, device and drive-relative paths all fail this test.
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2], style);
}

bool names_reserved_device(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return false;
  const auto parts = path_components(path, style);
  const bool has_prefix = windows_prefix_length(path) > 0;  // a drive or a share, named by no device
  // The prefix is skipped because a drive or share is no device: `\\con\share` is not refused,
  // `C:\logs\con.txt` is.
  return std::any_of(parts.begin() + (has_prefix ? 1 : 0), parts.end(), is_reserved_device_name);
}

bool opens_the_file_it_names(std::string_view path, PathStyle style) {
  // A NUL byte anywhere in the text refuses the path, whatever its style.
  return is_plain_drive_path(path, style) && !names_reserved_device(path, style) &&
         path.find('\0') == std::string_view::npos;
}

}  // namespace vekagent::platform
