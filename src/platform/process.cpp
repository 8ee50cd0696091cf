// What child processes do the same on every system, on the system's own half (child_system.h):
// the reads to the end of each stream, the completion the system is told of, and running a
// child to completion.

#include "platform/process.h"

#include <array>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/child_system.h"
#include "platform/system_errors.h"

namespace vekagent::platform {

namespace asio = boost::asio;

namespace child_system {

void throw_if_aborted(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
}

OsError os_error(const boost::system::error_code& error) { return os_error_from_code(error.value()); }

}  // namespace child_system

using child_system::Stream;

struct ChildProcess::State {
  explicit State(child_system::OwnedChild started) : child(std::move(started)) {}

  // Tells the system once the child has exited and both streams have ended.
  void note_progress() {
    if (exited && out_ended && err_ended) child_system::completed(*child);
  }

  asio::awaitable<Result<std::string, OsError>> read_to_end(Stream stream, bool& ended) {
    std::string text;
    std::array<char, 16384> buffer;
    for (;;) {
      const auto [error, got] = co_await child_system::read_some(*child, stream, asio::buffer(buffer));
      text.append(buffer.data(), got);
      // A pipe whose every writer has closed it reads as its end, or on Windows as broken.
      if (error == asio::error::eof || error == asio::error::broken_pipe) {
        ended = true;
        note_progress();
        co_return text;
      }
      child_system::throw_if_aborted(error);
      if (error) co_return unexpected(child_system::os_error(error));
    }
  }

  asio::awaitable<Result<ExitStatus, OsError>> wait() {
    auto status = co_await child_system::wait(*child);
    if (status) {
      exited = true;
      note_progress();
    }
    co_return status;
  }

  child_system::OwnedChild child;
  bool exited = false;
  bool out_ended = false;
  bool err_ended = false;
};

Result<ChildProcess, OsError> ChildProcess::spawn(const asio::any_io_executor& executor, const Command& command) {
  auto child = child_system::spawn(executor, command);
  if (!child) return unexpected(child.error());
  return ChildProcess(std::make_unique<State>(std::move(*child)));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::id() const { return child_system::id(*state_->child); }

asio::awaitable<Result<std::string, OsError>> ChildProcess::read_stdout() {
  return state_->read_to_end(Stream::Out, state_->out_ended);
}

asio::awaitable<Result<std::string, OsError>> ChildProcess::read_stderr() {
  return state_->read_to_end(Stream::Err, state_->err_ended);
}

asio::awaitable<Result<ExitStatus, OsError>> ChildProcess::wait() { return state_->wait(); }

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
