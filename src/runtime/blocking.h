#pragma once

// Runs blocking work (file access, name resolution, curl transfers) on the blocking pool
// and awaits it without blocking the caller's thread.
//
// The work answers a Result<T, E>. It is not meant to throw; if it does all the same, the
// exception ends it with the error "background task failed" in E (an OsError, or the I/O
// variant of an error type that has one) rather than ending the process.
//
// When the awaiting coroutine is cancelled (terminal cancellation through its slot) the
// await ends at once with asio::error::operation_aborted, thrown like every cancelled
// await; the work itself runs to its end on the pool, owning what it uses. `on_cancel`
// may ask the work to end early and must be safe to call from another thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::runtime {

// The error of work on the pool that ended by an exception.
OsError background_task_failed();

namespace blocking_detail {

template <class E>
E task_failure() {
  if constexpr (std::is_constructible_v<E, OsError>) {
    return E(background_task_failed());
  } else {
    return E(typename E::Io{background_task_failed()});
  }
}

template <class Work>
auto run_guarded(Work& work) -> std::invoke_result_t<Work&> {
  using Value = std::invoke_result_t<Work&>;
  try {
    return work();
  } catch (...) {
    return Value(unexpected(task_failure<typename Value::error_type>()));
  }
}

// Shared by the pool's task and the cancellation handler; whichever comes first completes.
template <class Value, class Handler>
class Operation : public std::enable_shared_from_this<Operation<Value, Handler>> {
 public:
  explicit Operation(Handler handler)
      : handler_(std::move(handler)),
        work_(boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(handler_)),
                                  boost::asio::execution::outstanding_work.tracked)) {}

  void complete(boost::system::error_code error, std::optional<Value> value) {
    if (completed_.exchange(true)) return;
    // On the handler's own executor, where the cancellation slot may be cleared safely.
    boost::asio::post(work_, [self = this->shared_from_this(), error, value = std::move(value)]() mutable {
      auto slot = boost::asio::get_associated_cancellation_slot(self->handler_);
      if (slot.is_connected()) slot.clear();
      auto handler = std::move(self->handler_);
      std::move(handler)(error, std::move(value));
    });
  }

 private:
  Handler handler_;
  boost::asio::any_io_executor work_;  // keeps the caller's executor from running out of work
  std::atomic<bool> completed_{false};
};

}  // namespace blocking_detail

template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(boost::asio::any_io_executor pool, Work work,
                                                                 std::function<void()> on_cancel = {}) {
  using Value = std::invoke_result_t<Work&>;
  auto initiate = [&pool, &work, &on_cancel](auto handler) {
    using Operation = blocking_detail::Operation<Value, decltype(handler)>;
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto operation = std::make_shared<Operation>(std::move(handler));
    if (slot.is_connected()) {
      // The slot belongs to the awaiting side, which the operation owns through its handler: a
      // strong reference would make a cycle that outlives a completion that never runs (the pool
      // or the io_context torn down with the work outstanding) and leak the awaiting frames.
      slot.assign([weak = std::weak_ptr<Operation>(operation), on_cancel = std::move(on_cancel)](
                      boost::asio::cancellation_type type) {
        if ((type & (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial)) ==
            boost::asio::cancellation_type::none) {
          return;
        }
        const auto pending = weak.lock();
        if (!pending) return;  // dropped uncompleted, with the awaiting frames, by a pool or io_context that went
        // Complete first: once woken, the work could finish and complete with its own result.
        pending->complete(boost::asio::error::operation_aborted, std::nullopt);
        if (on_cancel) on_cancel();
      });
    }
    boost::asio::post(pool, [operation, work = std::move(work)]() mutable { operation->complete({}, blocking_detail::run_guarded(work)); });
  };
  auto value = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                    void(boost::system::error_code, std::optional<Value>)>(
      initiate, boost::asio::use_awaitable);
  co_return std::move(*value);
}

}  // namespace vekagent::runtime
