// The delete-session request: the session closed, the console logged off and the logon tasks
// of the session's owner deleted.

#include <cstdint>

#include <fmt/format.h>

#include "command/execute.h"
#include "log/log.h"
#include "requests/argument_checks.h"
#include "requests/requests.h"
#include "vek/log_target.h"
#include "windows/tasks.h"

namespace vekagent::requests {

namespace asio = boost::asio;
using vek::VekError;

namespace {

// "exit code: 1"; a code with bit 31 set is a Windows status and reads in hexadecimal. A
// child ended by a signal (POSIX only) names the signal.
std::string exit_status_text(const platform::ExitStatus& status) {
  const auto code = status.code();
  if (!code) return fmt::format("signal: {}", status.signal().value_or(0));
  if ((*code & 0x80000000U) != 0) return fmt::format("exit code: {:#x}", *code);
  return fmt::format("exit code: {}", *code);
}

// Ends the console's logon session; how it went is only logged.
asio::awaitable<void> log_off_console() {
  auto logoff = command::Command::system_program("cmd");
  logoff.arg("/C").arg("logoff console");
  const auto output = co_await command::execute_command(std::move(logoff));
  if (!output) {
    LOG_INFO(vek::kLogTarget, "An error occurred while executing 'logoff console' command: {}.",
             output.error().error.display());
  } else if (output->success()) {
    LOG_INFO(vek::kLogTarget, "'logoff console' command succeeded.");
  } else {
    LOG_INFO(vek::kLogTarget, "'logoff console' command executed but failed: {}.", exit_status_text(output->status));
  }
}

}  // namespace

Result<std::string, VekError> check_delete_session_request(const broker::DeleteSessionRequest& request) {
  return checked_session_id(request.session_id);
}

asio::awaitable<Result<void, VekError>> handle_delete_session(broker::DeleteSessionRequest, std::string session_id,
                                                              AgentContext context) {
  auto closed = co_await cli::close_session(context.tool, context.tool_version, std::move(session_id));
  if (!closed) co_return closed;
  co_await log_off_console();
  co_await windows::delete_scheduled_task(windows::TaskKind::Autorun);
  co_await windows::delete_scheduled_task(windows::TaskKind::Cleanup);
  co_return Result<void, VekError>{};
}

}  // namespace vekagent::requests
