/*
 * Runs a host console command and turns its outcome into text or a TaskError. run_shell_command
 * awaits the command runner and passes the finished output to check_shell_output. That function
 * picks standard output or standard error by exit status. When the bytes are not UTF-8, it decodes
 * them as console text.
 */
#include "windows/shell.h"

#include <utility>

#include "command/execute.h"
#include "log/log.h"
#include "base/utf8.h"
#include "windows/console_text.h"
#include "windows/log_target.h"

namespace vekagent::windows {

boost::asio::awaitable<Result<std::string, TaskError>> run_shell_command(command::Command command) {
  // A copy is run so that `command` stays whole for check_shell_output, which names it in the
  // debug log.
  command::Command running = command;
  auto output = co_await command::execute_command(std::move(running));
  // Any runner failure, whether the command was never started, the wait failed or it timed out,
  // becomes FileIo and carries the runner's error unchanged.
  if (!output) co_return unexpected(TaskError(TaskError::FileIo{std::move(output.error())}));
  co_return check_shell_output(command, std::move(*output));
}

Result<std::string, TaskError> check_shell_output(const command::Command& command, command::Output output) {
  if (output.success()) {
    auto text = string_from_utf8(std::move(output.stdout_bytes));
    if (!text) {
      LOG_TRACE(kLogTarget, "Failed to parse stdout to utf8: {}", text.error().display());
      // The failed conversion still holds the bytes, so the whole output is decoded as console
      // text.
      return decode_console_output(text.error().bytes);
    }
    LOG_TRACE(kLogTarget, "raw_output: {}", *text);
    return std::move(*text);
  }
  auto text = string_from_utf8(std::move(output.stderr_bytes));
  if (!text) {
    LOG_TRACE(kLogTarget, "Failed to parse stderr to utf8: {}", text.error().display());
    return unexpected(TaskError(TaskError::RuntimeError{decode_console_output(text.error().bytes)}));
  }
  LOG_DEBUG(kLogTarget, "Command {} exited with error: {}", command.debug(), *text);
  return unexpected(TaskError(TaskError::RuntimeError{std::move(*text)}));
}

}  // namespace vekagent::windows
