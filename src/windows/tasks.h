#pragma once

// The two logon tasks of a display session, registered and deleted through the task
// scheduler's command-line tool: the autorun task runs the session's autorun file for its
// owner, the clean-up task runs the clean-up script as the local system account.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "windows/task_error.h"

namespace vekagent::windows {

enum class TaskKind { Cleanup, Autorun };

// "VEKSM_Cleanup" or "VEKSM_Autorun".
std::string_view task_name(TaskKind kind);

// Registers the task of `kind` for the session, replacing one of the same name. The scripts
// come from `scripts_folder`. `command` is the autorun file's path, which the autorun task
// requires (CreateMissingCommand) and the clean-up task ignores. A session id or owner
// holding a double quote or a percent sign is refused with InvalidArgument before any
// process starts: the task scheduler and the shell that runs the task would read them.
boost::asio::awaitable<Result<void, TaskError>> create_scheduled_task(std::filesystem::path scripts_folder,
                                                                      std::string session_id, std::string owner,
                                                                      std::optional<std::string> command,
                                                                      TaskKind kind);

// Deletes the task of `kind`. A task that does not exist is no failure; any other failure
// is logged at WARN.
boost::asio::awaitable<void> delete_scheduled_task(TaskKind kind);

}  // namespace vekagent::windows
