#pragma once

// The bounded queue between the threads that log and the writer thread. It is lossy: a line
// that finds it full is dropped, so logging never waits for the file.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vekagent::log {

class LineQueue {
 public:
  struct Batch {
    std::vector<std::string> lines;
    // Set once the finish request is taken; nothing queued after it is ever handed out.
    bool finish_requested = false;
  };

  explicit LineQueue(std::size_t capacity);

  // Queues a line unless the queue is full or finishing; never waits.
  bool try_push(std::string line);

  // Queues the request to finish after the lines already queued, waiting at most `wait` for
  // room. Lines offered afterwards are refused.
  bool request_finish(std::chrono::milliseconds wait);

  // The first line (waiting while there is none) and every line queued behind it.
  Batch take_batch();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable has_items_;
  std::condition_variable has_room_;
  std::vector<std::string> lines_;
  bool finish_requested_ = false;
};

}  // namespace vekagent::log
