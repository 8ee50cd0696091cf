#pragma once

// Strict UTF-8 decoding: one sequence at a time for scanners, whole texts for tool output; and
// the code points of UTF-16 text (the paths of Windows).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vekagent {

// What starts at one position of a byte string.
struct Utf8Sequence {
  // The bytes of the valid sequence, or of the invalid prefix to step over (at least 1).
  size_t length;
  bool valid;
  // The bytes end inside a sequence that was well-formed so far.
  bool truncated;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes, size_t index);

// The code point of the valid sequence of `length` bytes at `index`.
uint32_t code_point_at(std::string_view bytes, size_t index, size_t length);

// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, uint32_t code);

// UTF-8 text as UTF-16 (the paths of Windows), each invalid sequence becoming U+FFFD.
std::wstring utf16_from_utf8(std::string_view text);

// UTF-16 text as UTF-8; none when it holds an unpaired surrogate.
std::optional<std::string> utf8_from_utf16(std::wstring_view text);

// UTF-16 text as UTF-8, each unpaired surrogate becoming U+FFFD.
std::string utf8_from_utf16_lossy(std::wstring_view text);

// The UTF-16 units that lead and that end a surrogate pair.
constexpr bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks UTF-16 text: each code point, and each unpaired surrogate as itself, with whether it is
// one.
template <class Visit>
void for_each_utf16(std::wstring_view text, Visit visit) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<uint32_t>(text[i]);
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(static_cast<uint32_t>(text[i + 1]))) {
      visit(0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00), false);
      ++i;
    } else {
      visit(unit, is_high_surrogate(unit) || is_low_surrogate(unit));
    }
  }
}

// Bytes that are not UTF-8, kept whole, with where decoding stopped.
struct Utf8Error {
  std::string bytes;
  size_t valid_up_to;
  std::optional<size_t> error_len;  // absent when the bytes end inside a sequence

  // "invalid utf-8 sequence of 1 bytes from index 2" or
  // "incomplete utf-8 byte sequence from index 2"
  std::string display() const;
  // FromUtf8Error { bytes: [104, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }
  std::string debug() const;

  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// The bytes as text when they are valid UTF-8.
Result<std::string, Utf8Error> string_from_utf8(std::string bytes);

}  // namespace vekagent
