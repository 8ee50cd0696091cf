#pragma once

// Text in the legacy encodings and UTF-16 that console programs write, turned into UTF-8 by
// the system's own converter.

#include <cstddef>
#include <string>
#include <string_view>

namespace vekagent::platform {

// An encoding by its names in the two systems: iconv's and the Windows code page. A code page
// of 0 means Windows has none for it.
struct Encoding {
  const char* iconv_name;
  unsigned code_page;
};

inline constexpr Encoding kUtf16LittleEndian{"UTF-16LE", 1200};
inline constexpr Encoding kUtf16BigEndian{"UTF-16BE", 1201};

// The bytes decoded as UTF-8. Each malformed unit (`unit` bytes: 2 for UTF-16, else 1) and a
// sequence cut off at the end become U+FFFD. Bytes in an encoding the system cannot decode are
// read as UTF-8, malformed sequences becoming U+FFFD.
std::string decode_to_utf8(std::string_view bytes, const Encoding& encoding, std::size_t unit);

}  // namespace vekagent::platform
