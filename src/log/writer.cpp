/*
 * Carries log lines from the threads that log to one writer thread that owns the rolling file.
 * Each event is formatted and offered to a shared queue. The writer takes batches, writes them and
 * flushes once per batch. The guard's destructor asks the writer to finish and waits a bounded
 * time for its promise.
 */
#include "log/writer.h"

#include <system_error>
#include <utility>

#include "log/line_format.h"
#include "log/line_queue.h"
#include "platform/system_errors.h"

namespace vekagent::log {

namespace {

constexpr std::chrono::milliseconds kFinishRequestWait{100};
constexpr std::chrono::seconds kFinishConfirmationWait{1};

// Formats on the thread that logs and hands the line to the writer without waiting.
class QueueSink final : public Sink {
 public:
  explicit QueueSink(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {}
  void write(Event event) override { queue_->try_push(format_line(event)); }

 private:
  std::shared_ptr<LineQueue> queue_;
};

void run_writer(RollingFile file, const std::shared_ptr<LineQueue>& queue, std::promise<void> finished) {
  for (;;) {
    const LineQueue::Batch batch = queue->take_batch();
    for (const std::string& line : batch.lines) file.write(line);
    file.flush();
    // The batch that carries the finish request is still written and flushed before the loop ends.
    if (batch.finish_requested) break;
  }
  finished.set_value();
}

}  // namespace

LogWriterGuard::LogWriterGuard(std::shared_ptr<LineQueue> queue, std::thread writer, std::future<void> finished)
    : queue_(std::move(queue)), writer_(std::move(writer)), finished_(std::move(finished)) {}

LogWriterGuard::~LogWriterGuard() {
  // At most about 1.1 s in all: 100 ms for the request to be taken, then 1 s for the writer to
  // confirm that it finished.
  const bool confirmed = queue_->request_finish(kFinishRequestWait) &&
                         finished_.wait_for(kFinishConfirmationWait) == std::future_status::ready;
  // A writer stuck on the file is left behind rather than holding up the process's exit.
  if (confirmed) {
    writer_.join();
  } else {
    writer_.detach();
  }
}

Result<std::shared_ptr<LogWriterGuard>, OsError> start_log_file(const LogFileSettings& settings, Level max_level,
                                                                LocalClock clock) {
  auto file = RollingFile::open(settings, std::move(clock));
  if (!file) return unexpected(file.error());
  auto queue = std::make_shared<LineQueue>(kLogQueueCapacity);
  std::promise<void> finished;
  std::future<void> confirmation = finished.get_future();
  std::thread writer;
  try {
    // std::thread keeps its own copy of the queue pointer, so a detached writer still holds the
    // queue after the guard is gone.
    writer = std::thread(run_writer, std::move(*file), queue, std::move(finished));
  } catch (const std::system_error& failure) {
    return unexpected(platform::os_error_from(failure.code()));
  }
  // The sink is installed only once the writer runs, so a failed start leaves no sink feeding a
  // queue that nothing drains.
  install(std::make_shared<QueueSink>(queue), max_level);
  return std::make_shared<LogWriterGuard>(std::move(queue), std::move(writer), std::move(confirmation));
}

}  // namespace vekagent::log
