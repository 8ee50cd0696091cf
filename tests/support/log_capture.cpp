/*
 * Records log events in memory for tests: the constructor installs a shared Recorder as the log
 * sink and the destructor uninstalls it. Every query copies the recorded lines under the
 * recorder's mutex, then filters or formats that copy.
 */
#include "log_capture.h"

namespace vekagent::testing {

class LogCapture::Recorder : public log::Sink {
 public:
  // The lock keeps writes and reads of lines_ from overlapping; the message is moved, not copied.
  void write(log::Event event) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(event.level, event.target, std::move(event.message));
  }
  // Returns a copy, so callers can filter it without holding the lock.
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

LogCapture::LogCapture(log::Level max_level) : recorder_(std::make_shared<Recorder>()) {
  log::install(recorder_, max_level);
}

LogCapture::~LogCapture() { log::uninstall(); }

std::vector<LogCapture::Line> LogCapture::lines() const { return recorder_->lines(); }

// Moves out of the copy, which leaves the recorder's own lines as they were.
std::vector<LogCapture::Line> LogCapture::lines_of(std::string_view target) const {
  std::vector<Line> result;
  for (auto& line : recorder_->lines()) {
    if (line.target == target) result.push_back(std::move(line));
  }
  return result;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> result;
  for (auto& line : recorder_->lines()) result.push_back(line.message);
  return result;
}

namespace {

// Any level not named here, Trace included, prints as TRACE.
const char* level_name(log::Level level) {
  switch (level) {
    case log::Level::Error: return "ERROR";
    case log::Level::Warn: return "WARN";
    case log::Level::Info: return "INFO";
    case log::Level::Debug: return "DEBUG";
    default: return "TRACE";
  }
}

}  // namespace

std::vector<std::string> LogCapture::leveled_lines(std::string_view target) const {
  std::vector<std::string> result;
  for (auto& line : recorder_->lines()) {
    if (line.target == target) result.push_back(std::string(level_name(line.level)) + " " + line.message);
  }
  return result;
}

}  // namespace vekagent::testing
