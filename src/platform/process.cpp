// What child processes do the same on every system: running one to completion through the
// ChildProcess of posix/ or windows/.

#include "platform/process.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vekagent::platform {

namespace asio = boost::asio;

asio::awaitable<Result<ProcessOutput, OsError>> run_to_completion(Command command) {
  const auto executor = co_await asio::this_coro::executor;
  auto child = ChildProcess::spawn(executor, command);
  if (!child) co_return unexpected(child.error());

  // The three run side by side, so that a child filling one pipe is never stuck while the
  // other is read. A cancellation reaches all three.
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, child->read_stdout(), asio::deferred),
                                                       asio::co_spawn(executor, child->read_stderr(), asio::deferred),
                                                       asio::co_spawn(executor, child->wait(), asio::deferred));
  auto [order, out_failure, out, err_failure, err, wait_failure, status] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  for (const std::exception_ptr& failure : {out_failure, err_failure, wait_failure}) {
    if (failure) std::rethrow_exception(failure);
  }
  if (!out) co_return unexpected(out.error());
  if (!err) co_return unexpected(err.error());
  if (!status) co_return unexpected(status.error());
  co_return ProcessOutput{*status, std::move(*out), std::move(*err)};
}

}  // namespace vekagent::platform
