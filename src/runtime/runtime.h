#pragma once

// The agent's runtime: the io_context that the run loop's thread drives and the blocking
// pool beside it. Work on the pool hands its results to the io_context, so the pool is
// joined before the io_context goes, and the io_context goes before the pool.

#include <cstddef>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vekagent::runtime {

class Runtime {
 public:
  // Throws boost::system::system_error when the system refuses what the io_context needs.
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the io_context, waits for the work on the pool to end, then destroys what is
  // left on the io_context (the handlers the pool posted included).
  ~Runtime();

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::any_io_executor blocking() { return pool_.get_executor(); }

 private:
  static constexpr std::size_t kBlockingThreads = 2;
  // Declared first, destroyed last.
  boost::asio::thread_pool pool_{kBlockingThreads};
  boost::asio::io_context io_;
};

}  // namespace vekagent::runtime
