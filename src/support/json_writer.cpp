/*
 * Writes JSON strings and decimal integers into a growing output text. write_string walks the text
 * byte by byte, sorting each byte with the shared byte table. Runs of bytes that need no change
 * are copied in one append, and only quotes, backslashes, control bytes and broken UTF-8 are
 * rewritten.
 */
#include "support/json_writer.h"

#include <charconv>

#include "base/utf8.h"
#include "support/json_string_bytes.h"

namespace vekagent::json {
namespace {

void write_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  // Start of the bytes not yet copied; they go out in one append when an escape or replacement
  // interrupts them.
  size_t run_start = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (detail::kStringBytes[c]) {
      case detail::kPlain:
        ++i;
        break;
      case detail::kQuoteOrBackslash:
      case detail::kControl:
        out.append(text.substr(run_start, i - run_start));
        write_escape(out, c);
        run_start = ++i;
        break;
      default: {
        const Utf8Sequence sequence = utf8_sequence_at(text, i);
        if (sequence.valid) {
          // A valid sequence stays in the current run and is copied unchanged.
          i += sequence.length;
        } else {
          out.append(text.substr(run_start, i - run_start));
          out += "\xEF\xBF\xBD";
          // The broken bytes are skipped and the run restarts after them.
          run_start = i += sequence.length;
        }
      }
    }
  }
  // Copies the last run, which is all of the text when nothing needed escaping.
  out.append(text.substr(run_start));
  out += '"';
}

void write(std::string& out, int64_t value) {
  // 24 bytes exceed the 20 characters of the longest int64_t, the sign included, so to_chars
  // cannot run out of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace vekagent::json
