#include "command/execute.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/path_text.h"
#include "command/log_target.h"
#include "log/log.h"
#include "platform/process.h"

namespace vekagent::command {
namespace {

namespace asio = boost::asio;

// Sets its deadline only when it starts, which is after the child has been started.
asio::awaitable<void> time_limit() {
  asio::steady_timer timer(co_await asio::this_coro::executor, kTimeLimit);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<Result<Output, FileIoError>> execute_command(Command command) {
  LOG_DEBUG(kLogTarget, "Executing command {}", command.process_debug());
  const auto executor = co_await asio::this_coro::executor;
  platform::Command process{utf8_from_path(command.program()), command.arguments(), command.is_system_program()};
  // The run starts the child before the limit starts counting. Whichever ends first cancels
  // the other; a cancelled run kills and reaps its child before it ends, and a cancellation
  // of this coroutine reaches both.
  auto [order, run_failure, collected, limit_failure] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, platform::run_to_completion(std::move(process)), asio::deferred),
          asio::co_spawn(executor, time_limit(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1 && !limit_failure) {
    co_return unexpected(FileIoError{command.program(), OsError::from_kind(ErrorKind::TimedOut)});
  }
  if (run_failure) std::rethrow_exception(run_failure);  // operation_aborted: this wait was cancelled
  if (!collected) co_return unexpected(FileIoError{command.program(), std::move(collected.error())});
  Output output{collected->status, std::move(collected->out), std::move(collected->err)};
  LOG_TRACE(kLogTarget, "Cmd output: {}", output.debug());
  co_return output;
}

}  // namespace vekagent::command
