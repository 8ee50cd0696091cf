#pragma once

// How a JSON string treats each byte, the same for reading and writing: quote and backslash
// end the string or start an escape, control characters may only stand escaped, and bytes
// from 0x80 on start UTF-8 sequences that must be checked.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vekagent::json::detail {

enum StringByte : uint8_t { kPlain, kQuoteOrBackslash, kControl, kMultiByte };

inline constexpr std::array<uint8_t, 256> kStringBytes = [] {
  std::array<uint8_t, 256> table{};
  for (size_t c = 0; c < 0x20; ++c) table[c] = kControl;
  table['"'] = kQuoteOrBackslash;
  table['\\'] = kQuoteOrBackslash;
  for (size_t c = 0x80; c < 0x100; ++c) table[c] = kMultiByte;
  return table;
}();

}  // namespace vekagent::json::detail
