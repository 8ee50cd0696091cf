#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"

namespace vekagent::testing {

// Installs a sink that records every event at TRACE and above for as long as it lives.
class LogCapture {
 public:
  struct Line {
    // Takes a module's log target constant as it is.
    Line(log::Level line_level, std::string_view line_target, std::string line_message)
        : level(line_level), target(line_target), message(std::move(line_message)) {}

    log::Level level;
    std::string target;
    std::string message;
    friend bool operator==(const Line&, const Line&) = default;
  };

  explicit LogCapture(log::Level max_level = log::Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  // The lines of one target, in order.
  std::vector<Line> lines_of(std::string_view target) const;
  // Only the messages, in order.
  std::vector<std::string> messages() const;
  // The lines of one target as "LEVEL message", in order.
  std::vector<std::string> leveled_lines(std::string_view target) const;

 private:
  class Recorder;
  std::shared_ptr<Recorder> recorder_;
};

}  // namespace vekagent::testing
