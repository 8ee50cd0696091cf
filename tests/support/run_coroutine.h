#pragma once

// Runs one coroutine on an io_context until everything on it has finished.

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vekagent::testing {

template <class T>
T run_coroutine(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> result;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
    if (error) {
      ADD_FAILURE() << "the coroutine ended with an exception";
    } else {
      result.emplace(std::move(value));
    }
  });
  io.run();
  if (!result) throw std::runtime_error("the coroutine did not finish");
  return std::move(*result);
}

inline void run_coroutine(boost::asio::awaitable<void> work) {
  run_coroutine([](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
    co_await std::move(inner);
    co_return true;
  }(std::move(work)));
}

// Runs one awaitable to its end on `context`, and nothing when it ended with an exception, which
// goes to `failure`. With `before_cancel`, the awaitable is cancelled once it has nothing left to
// do but wait, right after `before_cancel` has run.
template <class T>
std::optional<T> run_awaitable(boost::asio::io_context& context, boost::asio::awaitable<T> task,
                               std::exception_ptr* failure = nullptr, const std::function<void()>& before_cancel = {}) {
  boost::asio::cancellation_signal cancel;
  std::optional<T> result;
  bool done = false;
  boost::asio::co_spawn(context, std::move(task),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr thrown, T value) {
                          done = true;
                          if (failure) *failure = thrown;
                          if (!thrown) result = std::move(value);
                        }));
  context.poll();
  if (before_cancel && !done) {
    before_cancel();
    cancel.emit(boost::asio::cancellation_type::terminal);
  }
  context.run();
  context.restart();
  return result;
}

}  // namespace vekagent::testing
