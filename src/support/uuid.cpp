/*
 * Builds a version-4 UUID from 16 random bytes. It fixes the version and variant bits, then writes
 * each byte as two hex digits, high nibble first.
 */
#include "support/uuid.h"

#include <array>

namespace vekagent {

std::string random_uuid(const RandomSource& random) {
  std::array<std::byte, 16> bytes;
  random(bytes);
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
  // The top two bits become 10, so hex digit 17 is always 8, 9, a or b.
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};  // the RFC 4122 variant
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (const std::byte byte : bytes) {
    const auto value = std::to_integer<unsigned>(byte);
    text += kHex[value >> 4];
    text += kHex[value & 0xF];
  }
  return text;
}

}  // namespace vekagent
