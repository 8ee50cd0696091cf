#include "vek/path_rules.h"

#include <string>
#include <vector>

#include "support/unicode.h"

namespace vekagent::vek {
namespace {

constexpr std::string_view kVerbatimPrefix = R"(\\?\)";

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The next name from `pos` on, separators before it skipped; empty at the end.
std::string_view next_name(std::string_view text, size_t& pos, PathStyle style) {
  while (pos < text.size() && is_separator(text[pos], style)) ++pos;
  const size_t start = pos;
  while (pos < text.size() && !is_separator(text[pos], style)) ++pos;
  return text.substr(start, pos - start);
}

// The length of a Windows prefix: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share".
size_t windows_prefix_length(std::string_view text) {
  constexpr PathStyle style = PathStyle::Windows;
  if (text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':') return 2;
  if (text.size() < 2 || !is_separator(text[0], style) || !is_separator(text[1], style)) return 0;
  size_t pos = 2;
  const bool verbatim_or_device =
      text.size() >= 4 && (text[2] == '?' || text[2] == '.') && is_separator(text[3], style);
  if (verbatim_or_device) {
    pos = 3;
    if (next_name(text, pos, style) != "UNC") return pos;
  }
  next_name(text, pos, style);  // server
  next_name(text, pos, style);  // share
  return pos;
}

std::vector<std::string_view> components(std::string_view text, PathStyle style) {
  std::vector<std::string_view> parts;
  size_t pos = style == PathStyle::Windows ? windows_prefix_length(text) : 0;
  if (pos > 0) parts.push_back(text.substr(0, pos));
  if (pos < text.size() && is_separator(text[pos], style)) parts.push_back("/");
  for (;;) {
    const std::string_view name = next_name(text, pos, style);
    if (name.empty()) break;
    if (name != ".") parts.push_back(name);
  }
  return parts;
}

bool components_lie_within(std::string_view path, std::string_view folder, PathStyle style) {
  const auto path_parts = components(path, style);
  const auto folder_parts = components(folder, style);
  if (folder_parts.size() > path_parts.size()) return false;
  for (size_t i = 0; i < folder_parts.size(); ++i) {
    if (path_parts[i] != folder_parts[i]) return false;
  }
  return true;
}

}  // namespace

bool path_lies_within(std::string_view path, std::string_view folder, PathStyle style) {
  if (style == PathStyle::Posix) return components_lie_within(path, folder, style);
  return components_lie_within(to_lower(path), to_lower(folder), style);
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
  const bool rooted = !name.empty() && is_separator(name[0], style);
  if (style == PathStyle::Posix) {
    if (rooted) return std::string(name);
  } else {
    if (windows_prefix_length(name) > 0) return std::string(name);
    if (rooted) return std::string(folder.substr(0, windows_prefix_length(folder))) + std::string(name);
  }
  std::string joined(folder);
  const bool bare_drive = style == PathStyle::Windows && joined.size() == 2 && windows_prefix_length(joined) == 2;
  if (!joined.empty() && !is_separator(joined.back(), style) && !bare_drive) {
    joined += style == PathStyle::Windows ? '\\' : '/';
  }
  return joined + std::string(name);
}

bool is_plain_drive_path(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return true;
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2], style);
}

std::string_view strip_verbatim_prefix(std::string_view path) {
  return path.starts_with(kVerbatimPrefix) ? path.substr(kVerbatimPrefix.size()) : path;
}

}  // namespace vekagent::vek
