#include "log/line_queue.h"

namespace vekagent::log {

LineQueue::LineQueue(std::size_t capacity) : capacity_(capacity) {}

bool LineQueue::try_push(std::string line) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (finish_requested_ || lines_.size() >= capacity_) return false;
    was_empty = lines_.empty();
    lines_.push_back(std::move(line));
  }
  // The writer only waits on an empty queue, so only the first line needs to wake it.
  if (was_empty) has_items_.notify_one();
  return true;
}

bool LineQueue::request_finish(std::chrono::milliseconds wait) {
  {
    std::unique_lock lock(mutex_);
    if (finish_requested_) return false;
    // The request takes a place of its own in the queue, behind the lines already there.
    if (!has_room_.wait_for(lock, wait, [this] { return lines_.size() < capacity_; })) return false;
    finish_requested_ = true;
  }
  has_items_.notify_one();
  return true;
}

LineQueue::Batch LineQueue::take_batch() {
  Batch batch;
  {
    std::unique_lock lock(mutex_);
    has_items_.wait(lock, [this] { return !lines_.empty() || finish_requested_; });
    batch.lines.swap(lines_);
    batch.finish_requested = finish_requested_;
  }
  has_room_.notify_all();
  return batch;
}

}  // namespace vekagent::log
