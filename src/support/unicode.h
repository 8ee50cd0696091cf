#pragma once

// Unicode text rules that ICU answers for us.

#include <string>
#include <string_view>

namespace vekagent {

// Full Unicode lower-casing, independent of any locale (one character may become several).
// Invalid UTF-8 sequences come out as U+FFFD.
std::string to_lower(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

}  // namespace vekagent
