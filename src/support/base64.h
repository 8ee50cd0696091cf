#pragma once

// Base64 with the standard alphabet of RFC 4648 (section 4).

#include <optional>
#include <string>
#include <string_view>

namespace vekagent {

// With "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

// The decoded bytes, or none when the text is not base64. Padding is accepted but not
// required; "=" may stand only in the third and fourth place of the last group of four;
// nothing outside the alphabet is allowed, white space included; a length that leaves 1
// when divided by 4 is refused, and so is a last character whose unused low bits are not
// zero.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vekagent
