#include "platform/process.h"

#include <boost/asio/this_coro.hpp>

namespace vekagent::platform {

struct ChildProcess::State {};

Result<ChildProcess, OsError> ChildProcess::spawn(const boost::asio::any_io_executor&, const Command&) {
  return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::id() const { return 0; }

boost::asio::awaitable<Result<std::string, OsError>> ChildProcess::read_stdout() {
  co_return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

boost::asio::awaitable<Result<std::string, OsError>> ChildProcess::read_stderr() {
  co_return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

boost::asio::awaitable<Result<ExitStatus, OsError>> ChildProcess::wait() {
  co_return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

boost::asio::awaitable<Result<ProcessOutput, OsError>> run_to_completion(Command) {
  co_return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

}  // namespace vekagent::platform
