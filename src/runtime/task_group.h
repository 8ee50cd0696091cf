#pragma once

// A set of coroutines that belong to one owner. Each task runs with a cancellation signal of
// its own; its result, or the exception it ended with, is kept until the owner takes it. A
// task that ends with operation_aborted (the end of every cancelled await) leaves nothing to
// take. The owner calls cancel_and_join before it goes, after which nothing of the tasks is
// left on the io_context.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/result.h"

namespace vekagent::runtime {

// How a task ended: its value, or the exception that escaped it.
template <class T>
using TaskOutcome = Result<T, std::exception_ptr>;

template <class T>
class TaskGroup {
 public:
  // `on_finished` runs on the executor each time a task leaves an outcome to take.
  explicit TaskGroup(boost::asio::any_io_executor executor, std::function<void()> on_finished = {})
      : executor_(std::move(executor)), state_(std::make_shared<State>(executor_, std::move(on_finished))) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Cancels what still runs; only cancel_and_join also waits for it to be gone.
  ~TaskGroup() { state_->cancel_all(); }

  void spawn(boost::asio::awaitable<T> task) {
    auto& entry = state_->running.emplace_back();
    auto position = std::prev(state_->running.end());
    boost::asio::co_spawn(executor_, run(state_, std::move(task)),
                          boost::asio::bind_cancellation_slot(entry.cancel.slot(), [state = state_, position](std::exception_ptr) {
                            position->ended = true;
                            // The signal is still in use until this handler has returned.
                            boost::asio::post(state->executor, [state, position] { state->remove(position); });
                          }));
  }

  // Tasks spawned and not yet gone.
  std::size_t size() const { return state_->running.size(); }
  bool ready() const { return !state_->finished.empty(); }
  // The outcome of the earliest finished task not yet taken.
  std::optional<TaskOutcome<T>> take() {
    if (state_->finished.empty()) return std::nullopt;
    auto outcome = std::move(state_->finished.front());
    state_->finished.pop_front();
    return outcome;
  }

  // Cancels every task and returns once all are gone, even when the awaiting coroutine is
  // cancelled meanwhile. Outcomes of tasks that ended first stay to be taken.
  boost::asio::awaitable<void> cancel_and_join() {
    const auto state = state_;
    const bool throws_if_cancelled = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    state->cancel_all();
    while (!state->running.empty()) {
      state->joined.expires_at(boost::asio::steady_timer::time_point::max());
      co_await state->joined.async_wait(
          boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                              boost::asio::as_tuple(boost::asio::use_awaitable)));
    }
    co_await boost::asio::this_coro::throw_if_cancelled(throws_if_cancelled);
  }

 private:
  struct Task {
    boost::asio::cancellation_signal cancel;
    bool ended = false;  // a cancellation must not reach a finished coroutine
  };

  struct State {
    State(const boost::asio::any_io_executor& on, std::function<void()> finished_callback)
        : executor(on), joined(on), on_finished(std::move(finished_callback)) {}

    void cancel_all() {
      for (Task& task : running) {
        if (!task.ended) task.cancel.emit(boost::asio::cancellation_type::terminal);
      }
    }

    void remove(typename std::list<Task>::iterator position) {
      running.erase(position);
      if (running.empty()) joined.cancel();
    }

    boost::asio::any_io_executor executor;
    std::list<Task> running;
    std::deque<TaskOutcome<T>> finished;
    boost::asio::steady_timer joined;
    std::function<void()> on_finished;
  };

  static boost::asio::awaitable<void> run(std::shared_ptr<State> state, boost::asio::awaitable<T> task) {
    std::optional<TaskOutcome<T>> outcome;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        outcome.emplace();
      } else {
        outcome.emplace(co_await std::move(task));
      }
    } catch (const boost::system::system_error& failure) {
      if (failure.code() != boost::asio::error::operation_aborted) outcome.emplace(unexpected(std::current_exception()));
    } catch (...) {
      outcome.emplace(unexpected(std::current_exception()));
    }
    if (!outcome) co_return;
    state->finished.push_back(std::move(*outcome));
    if (state->on_finished) state->on_finished();
  }

  boost::asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

}  // namespace vekagent::runtime
