#pragma once

// A channel of capacity one between two ends. A queued message stays queued until the
// receiver takes it; a cancelled receive leaves it where it is. Dropping either end closes
// the channel: a receiver then sees the end once the queue is empty, a sender gets
// Disconnected. The sender may be used from any thread, the receiver from its executor's
// thread only. Once the receiver is gone a sender touches nothing of the executor, so it may
// outlive the io_context.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include "base/result.h"
#include "runtime/send_error.h"
#include "runtime/waker.h"

namespace vekagent::runtime {

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::optional<T> queued;
  bool sender_alive = true;
  bool receiver_alive = true;
  boost::asio::any_io_executor executor;
  std::weak_ptr<Waker> receiver_waker;

  // Under the lock: the receiver, and with it the io_context, is still there.
  void wake_receiver() {
    if (!receiver_alive) return;
    boost::asio::post(executor, [waker = receiver_waker] {
      if (auto alive = waker.lock()) alive->wake();
    });
  }
};

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!shared_) return;
    const std::lock_guard lock(shared_->mutex);
    shared_->sender_alive = false;
    shared_->wake_receiver();
  }

  // Queues the message without waiting; fails when one is queued already or the receiver
  // is gone.
  Result<void, SendError> send(T message) {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return unexpected(SendError(SendError::Kind::Disconnected));
    if (shared_->queued) return unexpected(SendError(SendError::Kind::Full));
    shared_->queued.emplace(std::move(message));
    shared_->wake_receiver();
    return {};
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver(std::shared_ptr<channel_detail::Shared<T>> shared, std::shared_ptr<Waker> waker)
      : shared_(std::move(shared)), waker_(std::move(waker)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() {
    if (!shared_) return;
    const std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queued.reset();
  }

  // Whether receive() would return at once: a message is queued or the sender is gone.
  bool ready() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->queued || !shared_->sender_alive;
  }

  // The queued message, waiting for one; absent once the sender is gone and nothing is
  // queued.
  boost::asio::awaitable<std::optional<T>> receive() {
    const auto shared = shared_;
    co_await wait_ready();
    const std::lock_guard lock(shared->mutex);
    co_return std::exchange(shared->queued, std::nullopt);
  }

  // Returns once ready() holds and takes nothing, for a wait over several sources that
  // takes the message only when it picks this one.
  boost::asio::awaitable<void> wait_ready() {
    const auto shared = shared_;
    const auto waker = waker_;
    for (;;) {
      {
        const std::lock_guard lock(shared->mutex);
        if (shared->queued || !shared->sender_alive) co_return;
      }
      co_await waker->wait();
    }
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
  std::shared_ptr<Waker> waker_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> one_slot_channel(const boost::asio::any_io_executor& executor) {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  auto waker = std::make_shared<Waker>(executor);
  shared->executor = executor;
  shared->receiver_waker = waker;
  return {Sender<T>(shared), Receiver<T>(shared, std::move(waker))};
}

}  // namespace vekagent::runtime
