#pragma once

// Text for the person at the console, on standard output or standard error. Any bytes are safe
// to write: a Windows console is given the text as UTF-16, with U+FFFD for what is not UTF-8;
// anywhere else (a file, a pipe, a POSIX terminal) the bytes go as they are.

#include <string_view>

namespace vekagent::platform {

void write_to_stdout(std::string_view text);
void write_to_stderr(std::string_view text);

}  // namespace vekagent::platform
