/*
 * Runs the display server's command-line tool and reads its JSON output into records. Each public
 * command builds a Command from the tool path and a subcommand, adds arguments (some only for
 * tools of major version 2021 or later), and hands it to run_and_read or run_only. Both go through
 * run_vek_cli, which runs the process and lets check_vek_cli_output turn a failed run into an
 * error. run_and_read then reads stdout with a read_* function, which may first wrap a session
 * list and rename "type" members before parsing.
 */
#include "cli/vek_cli.h"

#include <utility>

#include "base/path_text.h"
#include "cli/log_target.h"
#include "command/execute.h"
#include "log/log.h"
#include "support/json_reader.h"
#include "base/utf8.h"

namespace vekagent::cli {
namespace {

using vek::VekError;

// How the printed text is made ready for reading.
enum class Preparation {
  None,
  SessionFields,  // "type" members renamed
  SessionList,    // wrapped into one object, then as SessionFields
};

// The printed text made ready and read as the record.
template <class Record>
Result<Record, VekError> read_printed(std::string_view printed, Preparation preparation) {
  // Declared outside the branch because `printed` is pointed at it and must stay valid until
  // parsing.
  std::string prepared;
  if (preparation != Preparation::None) {
    // A session list is wrapped first, so the renaming then runs over the whole new object.
    prepared = rename_type_members(preparation == Preparation::SessionList ? wrap_session_list(printed) : printed);
    LOG_TRACE(kLogTarget, "filtered_ouput: {}", prepared);
    printed = prepared;
  }
  auto record = json::parse<Record>(printed);
  // A parse failure becomes VekError::Json.
  if (!record) return unexpected(VekError(VekError::Json{std::move(record.error())}));
  return std::move(*record);
}

// Runs the command and reads what it printed with `read`; `debug_prefix`, when given, starts
// the DEBUG line that shows the record.
template <class Record>
boost::asio::awaitable<Result<Record, VekError>> run_and_read(command::Command command,
                                                              Result<Record, VekError> (*read)(std::string_view),
                                                              std::optional<std::string_view> debug_prefix) {
  auto printed = co_await run_vek_cli(std::move(command));
  if (!printed) co_return unexpected(std::move(printed.error()));
  // `read` is one of the read_* functions below; a failed run never reaches it.
  auto record = read(*printed);
  // A record is shown only when reading succeeded and a prefix was given; get_screenshot passes
  // none.
  if (record && debug_prefix) LOG_DEBUG(kLogTarget, "{}{}", *debug_prefix, json::debug_value(*record));
  co_return record;
}

// Runs the command; what the tool printed is not used.
boost::asio::awaitable<Result<void, VekError>> run_only(command::Command command) {
  const auto printed = co_await run_vek_cli(std::move(command));
  // Errors from running or from a failed exit pass through unchanged; stdout is discarded on
  // success.
  if (!printed) co_return unexpected(printed.error());
  co_return Result<void, VekError>{};
}

// The end of the JSON string whose opening quote is at `open`: the index after its closing quote.
size_t string_end(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    // A backslash skips the next character, so an escaped quote does not end the string.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  // An unterminated string runs to the end of the text.
  return text.size();
}

}  // namespace

// Compares only the major number, so 2020.2 is false and 2021.0 true.
bool is_2021_or_later(const vek::Version& version) { return version.major > 2020; }

command::Command vek_cli_command(const std::filesystem::path& tool, std::string subcommand) {
  command::Command command(tool);
  command.arg(std::move(subcommand));
  return command;
}

boost::asio::awaitable<Result<std::string, VekError>> run_vek_cli(command::Command command) {
  // Runs a copy so that `command` is still intact for check_vek_cli_output's debug line.
  command::Command running = command;
  auto output = co_await command::execute_command(std::move(running));
  if (!output) co_return unexpected(VekError(VekError::FileIo{std::move(output.error())}));
  co_return check_vek_cli_output(command, std::move(*output));
}

Result<std::string, VekError> check_vek_cli_output(const command::Command& command, command::Output output) {
  // On success stdout is the result; on failure stderr is decoded and used for the error, and
  // invalid UTF-8 in either becomes a Utf8 error.
  if (output.success()) {
    auto text = string_from_utf8(std::move(output.stdout_bytes));
    if (!text) return unexpected(VekError(VekError::Utf8{std::move(text.error())}));
    LOG_TRACE(kLogTarget, "raw_output: {}", *text);
    return std::move(*text);
  }
  auto text = string_from_utf8(std::move(output.stderr_bytes));
  if (!text) return unexpected(VekError(VekError::Utf8{std::move(text.error())}));
  LOG_DEBUG(kLogTarget, "Command {} exited with error: {}", command.debug(), *text);
  // On a failed run the stopped-server marker wins over the exit code: any stderr containing it
  // gives ServerNotRunning.
  if (text->find(kStoppedServerMarker) != std::string::npos) return unexpected(VekError(VekError::ServerNotRunning{}));
  // The exit code's 32 bits read as a signed number, as Windows reports status codes; a
  // child ended by a signal has none.
  const std::optional<uint32_t> code = output.status.code();
  // E.g. an exit code of 3221225477 becomes -1073741819.
  const std::optional<int32_t> vek_cli_code =
      code ? std::optional<int32_t>(static_cast<int32_t>(*code)) : std::nullopt;
  return unexpected(VekError(vek::VekCliError{std::move(*text), vek_cli_code}));
}

std::string wrap_session_list(std::string_view printed) {
  // E.g. `[ {...} ]` becomes `{ "sessions": [ {...} ] }`, so the array can be read as a member.
  std::string wrapped = "{ \"sessions\": ";
  wrapped += printed;
  wrapped += " }";
  return wrapped;
}

// Copies the text through, replacing each string that is exactly "type" and followed, after
// spaces, tabs or line breaks, by a colon with "session-type". E.g. `{"type" : "virtual", "x":
// "type"}` becomes `{"session-type" : "virtual", "x": "type"}`, since the second "type" is a
// value.
std::string rename_type_members(std::string_view printed) {
  std::string prepared;
  prepared.reserve(printed.size() + 64);
  // `copied` marks how much of `printed` is already in `prepared`; pieces are appended at each
  // replacement and once at the end.
  size_t copied = 0;
  for (size_t i = 0; i < printed.size();) {
    // Outside strings only quotes matter, so braces, numbers and punctuation are skipped one by
    // one.
    if (printed[i] != '"') {
      ++i;
      continue;
    }
    const size_t end = string_end(printed, i);
    // A string is a member name when a colon follows it.
    size_t next = end;
    while (next < printed.size() && (printed[next] == ' ' || printed[next] == '\t' || printed[next] == '\n' ||
                                     printed[next] == '\r')) {
      ++next;
    }
    if (printed.substr(i, end - i) == "\"type\"" && next < printed.size() && printed[next] == ':') {
      prepared.append(printed.substr(copied, i - copied));
      prepared += "\"session-type\"";
      copied = end;
    }
    // Jumping to the string's end keeps quotes inside strings from being taken as new strings.
    i = end;
  }
  prepared.append(printed.substr(copied));
  return prepared;
}

Result<vek::Version, VekError> read_version(std::string_view printed) {
  return read_printed<vek::Version>(printed, Preparation::None);
}

Result<vek::EndpointList, VekError> read_endpoints(std::string_view printed) {
  return read_printed<vek::EndpointList>(printed, Preparation::None);
}

Result<vek::SessionList, VekError> read_session_list(std::string_view printed) {
  return read_printed<vek::SessionList>(printed, Preparation::SessionList);
}

Result<vek::Session, VekError> read_session(std::string_view printed) {
  return read_printed<vek::Session>(printed, Preparation::SessionFields);
}

Result<vek::SessionScreenshot, VekError> read_screenshot(std::string_view printed) {
  return read_printed<vek::SessionScreenshot>(printed, Preparation::None);
}

boost::asio::awaitable<Result<vek::Version, VekError>> get_version(std::filesystem::path tool) {
  command::Command command = vek_cli_command(tool, "version");
  command.arg("--json");
  co_return co_await run_and_read(std::move(command), read_version, "Version ");
}

boost::asio::awaitable<Result<vek::EndpointList, VekError>> list_endpoints(std::filesystem::path tool,
                                                                           vek::Version version) {
  command::Command command = vek_cli_command(tool, "list-endpoints");
  if (is_2021_or_later(version)) command.arg("--json");
  co_return co_await run_and_read(std::move(command), read_endpoints, "Endpoints: ");
}

boost::asio::awaitable<Result<vek::SessionList, VekError>> list_sessions(std::filesystem::path tool) {
  command::Command command = vek_cli_command(tool, "list-sessions");
  command.arg("--json");
  co_return co_await run_and_read(std::move(command), read_session_list, "Session List ");
}

boost::asio::awaitable<Result<vek::Session, VekError>> describe_session(std::filesystem::path tool,
                                                                        std::string session_id) {
  command::Command command = vek_cli_command(tool, "describe-session");
  command.arg("--json").arg(std::move(session_id));
  co_return co_await run_and_read(std::move(command), read_session, "Session ");
}

boost::asio::awaitable<Result<void, VekError>> create_session_command(std::filesystem::path tool,
                                                                      CreateSessionOptions options) {
  command::Command command = vek_cli_command(tool, "create-session");
  // The owner goes in as both --owner and --user; the copying call finishes before the moved
  // argument is taken, since C++17 evaluates a chained call's object before its arguments.
  command.arg("--owner").arg(options.owner).arg("--user").arg(std::move(options.owner));
  if (options.name) command.arg("--name").arg(std::move(*options.name));
  if (options.session_type) {
    // Any type other than Virtual is passed as console.
    command.arg("--type").arg(*options.session_type == SessionType::Virtual ? "virtual" : "console");
  }
  if (options.storage_root) command.arg("--storage-root").arg(std::move(*options.storage_root));
  // Paths are passed as UTF-8 text.
  if (options.init_file) command.arg("--init").arg(utf8_from_path(*options.init_file));
  if (options.permissions_file) command.arg("--permissions-file").arg(utf8_from_path(*options.permissions_file));
  if (options.max_concurrent_clients) {
    command.arg("--max-concurrent-clients").arg(std::to_string(*options.max_concurrent_clients));
  }
  if (options.gl_enabled) command.arg("--gl").arg(*options.gl_enabled ? "on" : "off");
  if (options.agent_version) command.arg("--sm-version").arg(std::move(*options.agent_version));
  // The session id is the last, positional argument; every option comes before it.
  command.arg(std::move(options.session_id));
  co_return co_await run_only(std::move(command));
}

boost::asio::awaitable<Result<void, VekError>> close_session(std::filesystem::path tool, vek::Version version,
                                                             std::string session_id) {
  command::Command command = vek_cli_command(tool, "close-session");
  command.arg(std::move(session_id));
  // Older tools get only the session id.
  if (is_2021_or_later(version)) command.arg("--logout-user");
  co_return co_await run_only(std::move(command));
}

boost::asio::awaitable<Result<vek::SessionScreenshot, VekError>> get_screenshot(std::filesystem::path tool,
                                                                                std::string session_id,
                                                                                int64_t max_width, int64_t max_height,
                                                                                std::string format) {
  command::Command command = vek_cli_command(tool, "get-screenshot");
  // Unlike describe-session, the session id comes before the options here.
  command.arg(std::move(session_id))
      .arg("--max-width")
      .arg(std::to_string(max_width))
      .arg("--max-height")
      .arg(std::to_string(max_height))
      .arg("--format")
      .arg(std::move(format))
      .arg("--json");
  // No debug prefix, so the screenshot record is never written to the log.
  co_return co_await run_and_read(std::move(command), read_screenshot, std::nullopt);
}

boost::asio::awaitable<Result<void, VekError>> set_permissions(std::filesystem::path tool, std::string session_id,
                                                               std::filesystem::path permissions_file) {
  command::Command command = vek_cli_command(tool, "set-permissions");
  // Session and file are passed as named options, not positionally.
  command.arg("--session").arg(std::move(session_id)).arg("--file").arg(utf8_from_path(permissions_file));
  co_return co_await run_only(std::move(command));
}

}  // namespace vekagent::cli
