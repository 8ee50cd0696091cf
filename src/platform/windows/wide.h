#pragma once

// Text between the agent's UTF-8 and the UTF-16 of the Windows API: the conversions of
// base/utf8.h, which paths go through too.

#include <optional>
#include <string>
#include <string_view>

namespace vekagent::platform::windows {

// The UTF-16 form of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// The UTF-8 form of UTF-16 text; none when it holds an unpaired surrogate.
std::optional<std::string> from_wide(std::wstring_view text);

// The UTF-8 form of UTF-16 text, an unpaired surrogate becoming U+FFFD.
std::string from_wide_lossy(std::wstring_view text);

}  // namespace vekagent::platform::windows
