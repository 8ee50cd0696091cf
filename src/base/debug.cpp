#include "base/debug.h"

#include <iterator>

#include <fmt/format.h>

#include "base/utf8.h"

namespace vekagent {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const Utf8Sequence sequence = utf8_sequence_at(text, i);
  return sequence.valid ? sequence.length : 0;
}

// The index of the '"' that closes the quoted text opening at `open`, escapes skipped.
size_t closing_quote(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return text.size() - 1;
}

// The index of the ')' that closes the '(' at `open`, quoted texts skipped.
size_t matching_parenthesis(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '"') {
      i = closing_quote(text, i);
    } else if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')' && --depth == 0) {
      return i;
    }
  }
  return text.size() - 1;
}

// The characters that every quoted form writes as an escape of their own: the double quote and the
// control characters (C0, DEL, C1). Besides them only the backslash (doubled) and, in a path's
// form, the single quote are not written as themselves.
bool has_escape(uint32_t code) { return code == '"' || code < 0x20 || (code >= 0x7F && code < 0xA0); }

// One character of a quoted text: its escape, or its UTF-8 bytes as they are.
void append_escaped(std::string& out, uint32_t code, std::string_view utf8, bool escape_single_quote) {
  if (code == '\\') {
    out += "\\\\";
  } else if (code == '\'' && escape_single_quote) {
    out += "\\'";
  } else if (!has_escape(code)) {
    out.append(utf8);
  } else if (code == '"') {
    out += "\\\"";
  } else {
    append_character_escape(out, code);
  }
}

// The quoted, escaped form of `text`; paths escape single quotes as well.
std::string quoted(std::string_view text, bool escape_single_quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    append_escaped(out, code_point_at(text, i, length), text.substr(i, length), escape_single_quote);
    i += length;
  }
  out += '"';
  return out;
}

// The paths of Windows are UTF-16, those of POSIX bytes: the path's native form picks one.
[[maybe_unused]] std::string quoted_path(std::wstring_view text) {
  std::string out = "\"";
  for_each_utf16(text, [&](uint32_t code, bool unpaired) {
    if (unpaired) {
      append_character_escape(out, code);
    } else {
      std::string utf8;
      append_utf8(utf8, code);
      append_escaped(out, code, utf8, true);
    }
  });
  return out + '"';
}

[[maybe_unused]] std::string lossy_path(std::wstring_view text) { return utf8_from_utf16_lossy(text); }

[[maybe_unused]] std::string quoted_path(std::string_view text) { return quoted(text, true); }
[[maybe_unused]] std::string lossy_path(std::string_view text) { return utf8_lossy(text); }

}  // namespace

void append_character_escape(std::string& out, uint32_t code) {
  switch (code) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
  }
}

std::string debug_str(std::string_view text) { return quoted(text, false); }

bool quoted_as_itself(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_sequence_length(text, i);
    if (length == 0 || has_escape(code_point_at(text, i, length))) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    // One U+FFFD for each maximal ill-formed prefix, as the Encoding Standard's decoder does.
    const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += sequence.length;
  }
  return out;
}

std::string debug_path(const std::filesystem::path& path) { return quoted_path(path.native()); }

std::string display_path(const std::filesystem::path& path) { return lossy_path(path.native()); }

std::string debug_byte_list(std::string_view bytes) {
  std::string list = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return list + "]";
}

std::string debug_tuple(std::string_view name, std::string_view inner_debug) {
  return fmt::format("{}({})", name, inner_debug);
}

DebugRecord::DebugRecord(std::string_view name) : text_(name) {}

DebugRecord& DebugRecord::field(std::string_view name, std::string_view value_debug) {
  text_ += has_fields_ ? ", " : " { ";
  text_ += name;
  text_ += ": ";
  text_ += value_debug;
  has_fields_ = true;
  return *this;
}

std::string DebugRecord::finish() const { return has_fields_ ? text_ + " }" : text_; }

std::string debug_pretty(std::string_view compact) {
  std::string out;
  int depth = 0;
  const auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 4, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '"' || c == '(') {  // quoted texts and a variant's content stay as they are
      const size_t end = c == '"' ? closing_quote(compact, i) : matching_parenthesis(compact, i);
      out.append(compact.substr(i, end - i + 1));
      i = end;
    } else if (compact.substr(i, 3) == " { ") {
      out += " {";
      ++depth;
      newline();
      i += 2;
    } else if (compact.substr(i, 2) == ", ") {
      out += ',';
      newline();
      ++i;
    } else if (compact.substr(i, 2) == " }") {
      out += ',';
      --depth;
      newline();
      out += '}';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vekagent
