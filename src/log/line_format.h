#pragma once

// The text of one log line, and the level a configured word names.

#include <string>
#include <string_view>

#include "log/log.h"

namespace vekagent::log {

// One line: the UTC time with microseconds, the five-character level, "ThreadId(NN)", the
// target, ": ", the message and "\n". Each event is one record: within the message every line
// feed is followed by four spaces, and the other control characters but tab (C0, DEL, C1) and
// U+2028 and U+2029 are written as the quoted forms escape them ("\r", "\0", "\u{1b}").
std::string format_line(const Event& event);

// The maximum level a lower-cased `level` word names; any other word means INFO.
Level level_from_word(std::string_view word);

}  // namespace vekagent::log
