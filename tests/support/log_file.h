#pragma once

// The agent's log as tests see it: its events read back from the text the line format writes,
// and the real log writer run for a test's own events.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "temp_dir.h"

namespace vekagent::log {
class LogWriterGuard;
}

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

// Where a log's text holds a character that a terminal acts on or that a line reader may break a
// line at, other than the line feed that ends a line: the offsets of the C0 controls but tab and
// line feed, DEL, the C1 controls and U+2028 and U+2029, as UTF-8.
std::vector<size_t> raw_control_characters(std::string_view text);

// The real log writer over agent.log in a folder of its own, installed as the process's sink
// while it lives. Made after a test's capture sink (a fixture's LogCapture), it takes the events
// in the capture's place; once it ends, events go nowhere.
class WrittenLog {
 public:
  explicit WrittenLog(log::Level max_level);
  ~WrittenLog();
  WrittenLog(const WrittenLog&) = delete;
  WrittenLog& operator=(const WrittenLog&) = delete;

  // agent.log's text so far: the writer writes out each batch of lines as it takes it.
  std::string text() const;
  // Uninstalls the writer and ends it, which writes out every line logged so far, then gives
  // agent.log's text.
  std::string finish();

 private:
  void end_writer();

  TempDir folder_;
  std::shared_ptr<log::LogWriterGuard> writer_;
};

}  // namespace vekagent::testing
