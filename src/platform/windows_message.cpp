/*
 * Strips every trailing CR and LF from a system message, then converts the rest to UTF-8,
 * replacing bad text.
 */
#include "platform/windows_message.h"

#include "base/utf8.h"

namespace vekagent::platform {

std::string windows_message_text(std::wstring_view message) {
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.remove_suffix(1);
  return utf8_from_utf16_lossy(message);
}

}  // namespace vekagent::platform
