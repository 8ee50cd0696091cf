#pragma once

// The display server's command-line tool: one operation per subcommand, each running a
// fresh command through the command runner (5 s limit, the tool killed when the wait is
// dropped) and reading what the tool printed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "command/command.h"
#include "base/result.h"
#include "vek/session.h"
#include "vek/tool_records.h"
#include "vek/vek_error.h"

namespace vekagent::cli {

// What the tool writes to standard error when the display server is stopped.
inline constexpr std::string_view kStoppedServerMarker = "vekserver service is not running";

// The tool at `tool` with the subcommand as its first argument.
command::Command vek_cli_command(const std::filesystem::path& tool, std::string subcommand);

// Runs the command: the tool's standard output as text, or the error (FileIo when the tool
// could not be run to its end).
boost::asio::awaitable<Result<std::string, vek::VekError>> run_vek_cli(command::Command command);

// Exit code 0: standard output as strict UTF-8. Any other code: ServerNotRunning when
// standard error holds the stopped-server marker, else VekCliError with standard error and
// the code. Bytes that are not UTF-8 give Utf8.
Result<std::string, vek::VekError> check_vek_cli_output(const command::Command& command, command::Output output);

// `list-sessions` prints a bare array: it becomes the `sessions` member of one object.
std::string wrap_session_list(std::string_view printed);
// Every object member named exactly "type", at any depth, is renamed "session-type"; the
// rest of the text stays as printed.
std::string rename_type_members(std::string_view printed);

// What a subcommand printed, made ready and read as its record: `describe-session` output
// with its "type" members renamed, `list-sessions` output wrapped first as well.
Result<vek::Version, vek::VekError> read_version(std::string_view printed);
Result<vek::EndpointList, vek::VekError> read_endpoints(std::string_view printed);
Result<vek::SessionList, vek::VekError> read_session_list(std::string_view printed);
Result<vek::Session, vek::VekError> read_session(std::string_view printed);
Result<vek::SessionScreenshot, vek::VekError> read_screenshot(std::string_view printed);

// Tools from 2021 on take --json on list-endpoints, --logout-user on close-session and
// --sm-version on create-session.
bool is_2021_or_later(const vek::Version& version);

enum class SessionType { Virtual, Console };

struct CreateSessionOptions {
  std::string owner;  // passed after both --owner and --user
  std::string session_id;
  std::optional<std::string> name;
  std::optional<SessionType> session_type;
  std::optional<std::string> storage_root;
  std::optional<std::filesystem::path> init_file;
  std::optional<std::filesystem::path> permissions_file;  // the saved copy's path
  std::optional<int64_t> max_concurrent_clients;
  std::optional<bool> gl_enabled;
  std::optional<std::string> agent_version;  // --sm-version; given only to tools from 2021 on
};

// The tool's version, which decides the optional arguments of later commands.
boost::asio::awaitable<Result<vek::Version, vek::VekError>> get_version(std::filesystem::path tool);
// `--json` only from 2021 on; the output is read as JSON either way.
boost::asio::awaitable<Result<vek::EndpointList, vek::VekError>> list_endpoints(std::filesystem::path tool,
                                                                                vek::Version version);
boost::asio::awaitable<Result<vek::SessionList, vek::VekError>> list_sessions(std::filesystem::path tool);
boost::asio::awaitable<Result<vek::Session, vek::VekError>> describe_session(std::filesystem::path tool,
                                                                             std::string session_id);
boost::asio::awaitable<Result<void, vek::VekError>> create_session_command(std::filesystem::path tool,
                                                                           CreateSessionOptions options);
// `--logout-user` only from 2021 on.
boost::asio::awaitable<Result<void, vek::VekError>> close_session(std::filesystem::path tool, vek::Version version,
                                                                  std::string session_id);
boost::asio::awaitable<Result<vek::SessionScreenshot, vek::VekError>> get_screenshot(std::filesystem::path tool,
                                                                                     std::string session_id,
                                                                                     int64_t max_width,
                                                                                     int64_t max_height,
                                                                                     std::string format);
boost::asio::awaitable<Result<void, vek::VekError>> set_permissions(std::filesystem::path tool,
                                                                    std::string session_id,
                                                                    std::filesystem::path permissions_file);

}  // namespace vekagent::cli
