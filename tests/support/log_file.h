#pragma once

// The agent's log as tests see it: its events read back from the text the line format writes.

#include <string>
#include <string_view>
#include <vector>

namespace vekagent::testing {

// One event of the log.
struct LogEvent {
  double seconds_of_day = 0;  // from the line's UTC time
  std::string level;          // "INFO", without the line's padding
  std::string target;
  std::string message;  // as written, but for the indent of its continuation lines
};

// The events of a log's text, in order. A line that reads as an event's begins with the line
// format's fields: the time, the level, the thread's number and a target followed by ": ". Any
// other line continues the message of the event before it, after a line feed and without the
// indent in front of it.
std::vector<LogEvent> read_log_events(std::string_view text);

}  // namespace vekagent::testing
