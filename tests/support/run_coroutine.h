#pragma once

// Runs one coroutine on a fresh io_context until everything on it has finished.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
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

}  // namespace vekagent::testing
