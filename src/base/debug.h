#pragma once

// Debug and display forms shared by every record and error of the agent.
//
// Debug forms read like this: a text "in quotes" with escapes, a record
// `Name { a: 1, b: "x" }`, a variant `Name(inner)`, an optional `Some(x)` or `None`.
// The pretty form spreads the same text over lines, four spaces per level.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vekagent {

// The text in double quotes; backslash, double quote and control characters escaped.
std::string debug_str(std::string_view text);

// A path's debug form: its text quoted and escaped like debug_str, a single quote too.
std::string debug_path(const std::filesystem::path& path);

// Whether debug_str and debug_path write each character of the text as itself, apart from the
// backslash, which both double, and the single quote, which a path's form escapes: the text is
// valid UTF-8 without a double quote or a control character.
bool quoted_as_itself(std::string_view text);

// Appends the escape that the quoted forms write for a character they do not write as itself:
// \n, \r, \t and \0, any other as \u{1b}, its code point in lower-case hexadecimal.
void append_character_escape(std::string& out, uint32_t code);

// A path shown as plain text; bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Bytes as the list of their decimal values: [104, 255].
std::string debug_byte_list(std::string_view bytes);

// `Name(inner)`.
std::string debug_tuple(std::string_view name, std::string_view inner_debug);

// `Some(inner)` or `None`, the inner text made by `to_debug`.
template <class T, class ToDebug>
std::string debug_option(const std::optional<T>& value, ToDebug&& to_debug) {
  if (!value) return "None";
  return debug_tuple("Some", to_debug(*value));
}

// Builds `Name { a: x, b: y }` from members' debug texts; a record without members is `Name`.
class DebugRecord {
 public:
  explicit DebugRecord(std::string_view name);
  DebugRecord& field(std::string_view name, std::string_view value_debug);
  std::string finish() const;

 private:
  std::string text_;
  bool has_fields_ = false;
};

// The multi-line form of a compact debug text: each record member on a line of its own,
// indented four spaces per level and followed by ","; a variant's content stays on its line.
std::string debug_pretty(std::string_view compact);

}  // namespace vekagent
