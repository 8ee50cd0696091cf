#pragma once

// Strict UTF-8 decoding: one sequence at a time for scanners, whole texts for tool output.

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

// Appends the UTF-8 bytes of one code point (up to U+10FFFF; a surrogate's value is written as
// its three bytes).
void append_utf8(std::string& out, uint32_t code);

// The bytes as text when they are valid UTF-8.
Result<std::string, Utf8Error> string_from_utf8(std::string bytes);

}  // namespace vekagent
