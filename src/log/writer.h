#pragma once

// The log writer: a lossy queue of formatted lines and one thread that writes them into the
// rolling log file, flushing once per batch.

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/os_error.h"
#include "base/result.h"
#include "log/log.h"
#include "log/rolling_file.h"

namespace vekagent::log {

class LineQueue;

inline constexpr std::size_t kLogQueueCapacity = 128'000;

// Keeps the writer thread running. Shared by reference counting: releasing the last reference
// writes out every line queued so far, flushes the file and ends the thread.
class LogWriterGuard {
 public:
  // Made by start_log_file.
  LogWriterGuard(std::shared_ptr<LineQueue> queue, std::thread writer, std::future<void> finished);
  ~LogWriterGuard();
  LogWriterGuard(const LogWriterGuard&) = delete;
  LogWriterGuard& operator=(const LogWriterGuard&) = delete;

 private:
  std::shared_ptr<LineQueue> queue_;
  std::thread writer_;
  std::future<void> finished_;
};

// Opens the log file, starts the writer thread and installs it as the process's log sink
// with `max_level`. Fails with the error of opening the file.
Result<std::shared_ptr<LogWriterGuard>, OsError> start_log_file(const LogFileSettings& settings, Level max_level,
                                                                LocalClock clock = system_local_clock());

}  // namespace vekagent::log
