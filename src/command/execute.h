#pragma once

// Runs a prepared command to completion under the agent's time limit for child processes.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "command/command.h"
#include "support/file_io_error.h"
#include "base/result.h"

namespace vekagent::command {

// Counted from the start of the child; covers its exit and the end of both of its streams.
inline constexpr std::chrono::seconds kTimeLimit{5};

// Starts the child at once on the awaiting coroutine's executor and collects its exit status
// and all of both streams. A start failure, a failed wait or read, and the time limit
// ("timed out") are a FileIoError naming the program. When the limit passes or the awaiting
// coroutine is cancelled, the child is killed and reaped before this returns; a cancelled
// wait ends with operation_aborted.
boost::asio::awaitable<Result<Output, FileIoError>> execute_command(Command command);

}  // namespace vekagent::command
