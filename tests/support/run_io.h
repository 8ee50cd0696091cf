#pragma once

// Drives an io_context from the test's thread until a condition holds.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "sanitizers.h"

namespace vekagent::testing {

// Runs `io` in short slices until `done` holds; throws after ten seconds (with the allowance of
// an instrumented build).
inline void run_io_until(boost::asio::io_context& io, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + allowance(std::chrono::seconds(10));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("gave up waiting");
    io.restart();
    if (io.run_for(std::chrono::milliseconds(5)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vekagent::testing
