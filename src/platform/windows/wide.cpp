/*
 * Thin wrappers that pass each Windows text conversion straight to the matching UTF-8 or UTF-16
 * routine of base/utf8.h.
 */
#include "platform/windows/wide.h"

#include "base/utf8.h"

namespace vekagent::platform::windows {

std::wstring to_wide(std::string_view text) { return utf16_from_utf8(text); }

std::optional<std::string> from_wide(std::wstring_view text) { return utf8_from_utf16(text); }

std::string from_wide_lossy(std::wstring_view text) { return utf8_from_utf16_lossy(text); }

}  // namespace vekagent::platform::windows
