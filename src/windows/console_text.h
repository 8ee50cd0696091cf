#pragma once

// Console output of cmd, PowerShell and schtasks.exe that is not UTF-8.

#include <string>
#include <string_view>

namespace vekagent::windows {

// The bytes as UTF-8 text. A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) chooses the
// encoding and is dropped; otherwise a charset detector that sees the whole input guesses a
// legacy encoding of the Encoding Standard, never UTF-8. Malformed sequences become U+FFFD.
std::string decode_console_output(std::string_view bytes);

}  // namespace vekagent::windows
