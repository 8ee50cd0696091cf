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

// Whether a session id or owner can stand in the task scheduler's arguments and the task's
// command text as it is: it must not start with one of the `switch_characters` of the system's
// programs (the task scheduler would take it as a switch of its own) or with a dash that
// PowerShell reads as a parameter's (en dash, em dash, horizontal bar), nor hold a double quote
// (it would end the argument) or a percent sign (the shell that runs the task expands it).
bool usable_task_value(std::string_view value, std::string_view switch_characters);

// "VEKSM_Cleanup" or "VEKSM_Autorun".
std::string_view task_name(TaskKind kind);

// Registers the task of `kind` for the session, replacing one of the same name. The scripts
// come from `scripts_folder`. `command` is the autorun file's path, which the autorun task
// requires (CreateMissingCommand) and the clean-up task ignores. A session id or owner that
// is not a usable_task_value with this system's switch characters, and a command that the
// task's text cannot carry unchanged (one with a percent sign, or with a character other than
// the backslash that a quoted path writes as an escape), are refused with InvalidArgument
// before any process starts.
boost::asio::awaitable<Result<void, TaskError>> create_scheduled_task(std::filesystem::path scripts_folder,
                                                                      std::string session_id, std::string owner,
                                                                      std::optional<std::string> command,
                                                                      TaskKind kind);

// Deletes the task of `kind`. A task that does not exist is no failure; any other failure
// is logged at WARN.
boost::asio::awaitable<void> delete_scheduled_task(TaskKind kind);

}  // namespace vekagent::windows
