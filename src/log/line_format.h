#pragma once

// The text of one log line, and the level a configured word names.

#include <string>
#include <string_view>

#include "log/log.h"

namespace vekagent::log {

// One line: the UTC time with microseconds, the five-character level, "ThreadId(NN)", the
// target, ": ", the message and "\n". Each event is one record: within the message a carriage
// return is written as a backslash and "r", and every line feed is followed by four spaces.
std::string format_line(const Event& event);

// The maximum level a lower-cased `level` word names; any other word means INFO.
Level level_from_word(std::string_view word);

}  // namespace vekagent::log
