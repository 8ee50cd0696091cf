#pragma once

// Console commands of the host (cmd, PowerShell, schtasks.exe): run through the command
// runner, judged by their exit status, their output turned into text.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "command/command.h"
#include "base/result.h"
#include "windows/task_error.h"

namespace vekagent::windows {

// Runs the command under the runner's limit: its standard output as text on success, else
// RuntimeError with its standard error, or FileIo when it could not be run to its end.
// Dropping the wait kills the child.
boost::asio::awaitable<Result<std::string, TaskError>> run_shell_command(command::Command command);

// Exit code 0: the standard output as text (standard error dropped). Any other code:
// RuntimeError with the standard error as text. Output that is not UTF-8 is decoded with
// decode_console_output; the command is only named in the log.
Result<std::string, TaskError> check_shell_output(const command::Command& command, command::Output output);

}  // namespace vekagent::windows
