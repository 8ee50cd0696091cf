/*
 * Decodes and encodes UTF-8 under the standard's strict rules, and converts between UTF-8 and
 * UTF-16. utf8_sequence_at classifies one sequence, and the rest builds on it: code_point_at
 * decodes a sequence it accepted, while utf16_from_utf8 and string_from_utf8 walk a text by the
 * lengths it reports. The UTF-16 direction walks units with for_each_utf16 and re-encodes each
 * code point with append_utf8. Depending on the function, invalid input becomes U+FFFD, an absent
 * result, or an error that carries the bytes back.
 */
#include "base/utf8.h"

#include <fmt/format.h>

#include "base/debug.h"

namespace vekagent {
namespace {

// Continuation bytes have the form 10xxxxxx, that is 0x80 through 0xBF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// index must lie inside bytes, because the lead byte is read before any bound check.
Utf8Sequence utf8_sequence_at(std::string_view bytes, size_t index) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[index + k]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {1, true, false};

  size_t width = 0;
  // The second byte's range is narrower after some leads: no overlong forms, no surrogates,
  // nothing above U+10FFFF.
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  // 0xC0 and 0xC1 fall to the final branch because they could only start overlong two-byte forms.
  // So do 0xF5 and above and stray continuation bytes 0x80–0xBF, each giving a one-byte invalid
  // step.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    // After E0, a second byte below 0xA0 would be overlong; after ED, one above 0x9F would encode
    // a surrogate. For example, ED A0 80 returns {1, false, false}.
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    // After F0, a second byte below 0x90 is overlong; after F4, one above 0x8F goes past U+10FFFF.
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return {1, false, false};
  }

  // This is at least 1, given the precondition on index.
  const size_t available = bytes.size() - index;
  for (size_t k = 1; k < width; ++k) {
    // The input ends inside a sequence that is good so far: E2 82 at the very end gives {2, false,
    // true}.
    if (k >= available) return {k, false, true};
    const unsigned char byte = at(k);
    const bool fits = k == 1 ? (byte >= second_min && byte <= second_max) : is_continuation(byte);
    // A bad byte at offset k makes the invalid prefix k bytes long. The bad byte itself is left to
    // start the next step, so E2 41 steps over E2 alone and then reads 'A'.
    if (!fits) return {k, false, false};
  }
  return {width, true, false};
}

uint32_t code_point_at(std::string_view bytes, size_t index, size_t length) {
  const auto lead = static_cast<unsigned char>(bytes[index]);
  if (length == 1) return lead;
  // The mask strips the lead's length marker: 0x7F >> 2 = 0x1F, >> 3 = 0x0F, >> 4 = 0x07. For C3
  // A9 this gives (0x03 << 6) | 0x29 = 0xE9.
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[index + k]) & 0x3F);
  return code;
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // For U+00E9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::wstring utf16_from_utf8(std::string_view text) {
  std::wstring units;
  // A sequence of n bytes yields at most n units (4 bytes give 2, an invalid prefix gives 1), so
  // the byte count bounds the result.
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    // An invalid prefix of any length becomes a single U+FFFD.
    const uint32_t code = sequence.valid ? code_point_at(text, i, sequence.length) : 0xFFFD;
    if (code >= 0x10000) {
      // For U+1F600: 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
      units += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      units += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      units += static_cast<wchar_t>(code);
    }
    i += sequence.length;
  }
  return units;
}

std::optional<std::string> utf8_from_utf16(std::wstring_view text) {
  std::string out;
  bool unicode = true;
  for_each_utf16(text, [&](uint32_t code, bool unpaired) {
    // Conversion goes on after an unpaired surrogate, which is encoded as itself, but the whole
    // text is then dropped.
    unicode = unicode && !unpaired;
    append_utf8(out, code);
  });
  if (!unicode) return std::nullopt;
  return out;
}

std::string utf8_from_utf16_lossy(std::wstring_view text) {
  std::string out;
  for_each_utf16(text, [&](uint32_t code, bool unpaired) { append_utf8(out, unpaired ? 0xFFFD : code); });
  return out;
}

std::string Utf8Error::display() const {
  // error_len is present for an invalid sequence and absent when the bytes end inside one.
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string Utf8Error::debug() const {
  // The inner record is rendered first and then nested as the value of the outer record's error
  // field.
  const std::string error = DebugRecord("Utf8Error")
                                .field("valid_up_to", std::to_string(valid_up_to))
                                .field("error_len", debug_option(error_len, [](size_t n) { return std::to_string(n); }))
                                .finish();
  return DebugRecord("FromUtf8Error").field("bytes", debug_byte_list(bytes)).field("error", error).finish();
}

Result<std::string, Utf8Error> string_from_utf8(std::string bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // ASCII bytes are stepped over without calling utf8_sequence_at.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
    if (!sequence.valid) {
      const std::optional<size_t> error_len =
          sequence.truncated ? std::nullopt : std::optional<size_t>(sequence.length);
      // The input is moved into the error, so the caller gets its bytes back.
      return unexpected(Utf8Error{std::move(bytes), i, error_len});
    }
    i += sequence.length;
  }
  return bytes;
}

}  // namespace vekagent
