/*
 * Turns key and value pairs into TOML lines of the form key = "value", in the order given. Each
 * key and value is checked as UTF-8 before anything of that line is written. A key is written bare
 * when all its characters allow it and quoted otherwise. The value is always a quoted basic string
 * with TOML escapes. The first invalid text stops the whole write.
 */
#include "support/toml_writer.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/debug.h"
#include "support/toml_syntax.h"
#include "support/unicode.h"

namespace vekagent {
namespace {

// An empty key cannot be bare, so it comes out as the quoted empty string "".
bool is_bare_key(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, is_bare_key_char);
}

void append_basic_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string TomlWriteError::debug() const {
  return DebugRecord("TomlWriteError").field("message", debug_str(message_)).finish();
}

Result<std::string, TomlWriteError> write_toml_strings(const std::vector<TomlStringLine>& lines) {
  std::string out;
  for (const auto& [key, value] : lines) {
    // The key is checked first, so a bad key is reported even when its value is bad too.
    if (!is_valid_utf8(key)) return unexpected(TomlWriteError("a key is not valid UTF-8"));
    if (!is_valid_utf8(value)) {
      return unexpected(TomlWriteError(fmt::format("the value of `{}` is not valid UTF-8", key)));
    }
    if (is_bare_key(key)) {
      out += key;
    } else {
      append_basic_string(out, key);
    }
    out += " = ";
    append_basic_string(out, value);
    out += '\n';
  }
  return out;
}

}  // namespace vekagent
