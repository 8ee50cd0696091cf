/*
 * Tests the wrappers around the vek command-line tool: the argument list each operation passes,
 * how check_vek_cli_output judges an exit status with stdout or stderr, how the tool's JSON is
 * renamed and wrapped before reading, and the errors a run ends in. Operations run against
 * FakePrograms, which records each call's arguments and answers with set output, while
 * run_coroutine drives each awaitable to its result. k2020 and k2021 fall on either side of the
 * is_2021_or_later gate, so both argument forms are checked.
 */
#include "cli/vek_cli.h"

#include <gtest/gtest.h>

#include <functional>

#include "cli/log_target.h"
#include "fake_programs.h"
#include "log_capture.h"
#include "run_coroutine.h"
#include "system_texts.h"

namespace vekagent::cli {
namespace {

namespace asio = boost::asio;
using testing::FakePrograms;
using testing::LogCapture;
using testing::run_coroutine;
using vek::VekError;
using Level = log::Level;
using Arguments = std::vector<std::string>;

// These two versions lie on either side of the gate tested in VersionGate, so the 2020 and 2021
// command lines can be compared.
const vek::Version k2020{2020, 2, 9000};
const vek::Version k2021{2021, 0, 11123};

// Runs one operation against the fake tool and drops what it read.
using Operation = std::function<asio::awaitable<Result<void, VekError>>(std::filesystem::path)>;

// Awaits the operation and keeps only success or the error. Operations with different value types
// can then share the one Operation signature used by the parameterised table.
template <class T>
asio::awaitable<Result<void, VekError>> ignore_value(asio::awaitable<Result<T, VekError>> operation) {
  auto result = co_await std::move(operation);
  // On failure the error is forwarded unchanged; on success the value is dropped.
  if (!result) co_return unexpected(result.error());
  co_return Result<void, VekError>{};
}

// Sets every optional field. agent_version is set only for a 2021 tool, which is why
// CreateSession2021 expects one more pair, --sm-version 0.0.0, just before the session id.
CreateSessionOptions full_request(const vek::Version& tool) {
  CreateSessionOptions options;
  options.owner = "alice";
  options.session_id = "s1";
  options.name = "my session";
  options.session_type = SessionType::Virtual;
  options.storage_root = "D:\\storage";
  options.init_file = "C:\\init\\setup.ps1";
  options.permissions_file = "/cache/permissions_file_0123";
  options.max_concurrent_clients = 2;
  options.gl_enabled = true;
  if (is_2021_or_later(tool)) options.agent_version = "0.0.0";
  return options;
}

// Leaves name, storage_root, init_file and permissions_file unset, so their flags are absent. -1
// and false still appear, as --max-concurrent-clients -1 and --gl off.
CreateSessionOptions minimal_request() {
  CreateSessionOptions options;
  options.owner = "bob";
  options.session_id = "s2";
  options.session_type = SessionType::Console;
  options.max_concurrent_clients = -1;
  options.gl_enabled = false;
  return options;
}

struct CommandLine {
  std::string name;
  Operation operation;
  Arguments arguments;
};
// gtest prints a parameter through this overload in failure messages, so only the case name shows
// instead of the raw bytes of the std::function.
void PrintTo(const CommandLine& c, std::ostream* out) { *out << c.name; }

class ToolCommandLines : public ::testing::TestWithParam<CommandLine> {};

TEST_P(ToolCommandLines, ArgumentsInTheirOrder) {
  FakePrograms fakes;
  // fakes.tool() is the path of the fake vek program; each operation should run it exactly once.
  const auto result = run_coroutine(GetParam().operation(fakes.tool()));
  EXPECT_TRUE(result) << result.error().display();
  // The expectation holds only for one call with these arguments in this order. A second call or a
  // reordered flag fails it.
  EXPECT_EQ(fakes.calls("vek"), std::vector<Arguments>{GetParam().arguments});
}

// The owner is repeated as --user. The session id comes last for create-session but right after
// the verb for close-session. --json for list-endpoints and --logout-user for close-session are
// added only for a 2021 tool, and negative screenshot sizes are passed on as text.
INSTANTIATE_TEST_SUITE_P(
    Operations, ToolCommandLines,
    ::testing::Values(
        CommandLine{"Version", [](auto tool) { return ignore_value(get_version(tool)); }, {"version", "--json"}},
        CommandLine{"ListEndpoints2020", [](auto tool) { return ignore_value(list_endpoints(tool, k2020)); },
                    {"list-endpoints"}},
        CommandLine{"ListEndpoints2021", [](auto tool) { return ignore_value(list_endpoints(tool, k2021)); },
                    {"list-endpoints", "--json"}},
        CommandLine{"ListSessions", [](auto tool) { return ignore_value(list_sessions(tool)); },
                    {"list-sessions", "--json"}},
        CommandLine{"DescribeSession", [](auto tool) { return ignore_value(describe_session(tool, "s1")); },
                    {"describe-session", "--json", "s1"}},
        CommandLine{"CreateSession2020", [](auto tool) { return create_session_command(tool, full_request(k2020)); },
                    {"create-session", "--owner", "alice", "--user", "alice", "--name", "my session", "--type",
                     "virtual", "--storage-root", "D:\\storage", "--init", "C:\\init\\setup.ps1", "--permissions-file",
                     "/cache/permissions_file_0123", "--max-concurrent-clients", "2", "--gl", "on", "s1"}},
        CommandLine{"CreateSession2021", [](auto tool) { return create_session_command(tool, full_request(k2021)); },
                    {"create-session", "--owner", "alice", "--user", "alice", "--name", "my session", "--type",
                     "virtual", "--storage-root", "D:\\storage", "--init", "C:\\init\\setup.ps1", "--permissions-file",
                     "/cache/permissions_file_0123", "--max-concurrent-clients", "2", "--gl", "on", "--sm-version",
                     "0.0.0", "s1"}},
        CommandLine{"CreateSessionMinimal", [](auto tool) { return create_session_command(tool, minimal_request()); },
                    {"create-session", "--owner", "bob", "--user", "bob", "--type", "console",
                     "--max-concurrent-clients", "-1", "--gl", "off", "s2"}},
        CommandLine{"CloseSession2020", [](auto tool) { return close_session(tool, k2020, "s1"); },
                    {"close-session", "s1"}},
        CommandLine{"CloseSession2021", [](auto tool) { return close_session(tool, k2021, "s1"); },
                    {"close-session", "s1", "--logout-user"}},
        CommandLine{"Screenshot",
                    [](auto tool) { return ignore_value(get_screenshot(tool, "s1", 1920, -1, "png")); },
                    {"get-screenshot", "s1", "--max-width", "1920", "--max-height", "-1", "--format", "png", "--json"}},
        CommandLine{"SetPermissions",
                    [](auto tool) { return set_permissions(tool, "s1", "/cache/permissions_file_0123"); },
                    {"set-permissions", "--session", "s1", "--file", "/cache/permissions_file_0123"}}));

TEST(VersionGate, From2021On) {
  // A 2020 version stays below the gate even when its other two fields are large.
  EXPECT_FALSE(is_2021_or_later(vek::Version{2020, 65535, 0}));
  EXPECT_TRUE(is_2021_or_later(vek::Version{2021, 0, 0}));
  EXPECT_TRUE(is_2021_or_later(vek::Version{2022, 0, 0}));
}

// One case for check_vek_cli_output: the process output fed in and the result it must give, either
// the stdout text or an error.
struct Judged {
  std::string name;
  command::Output output;
  Result<std::string, VekError> result;
};
void PrintTo(const Judged& j, std::ostream* out) { *out << j.name; }

// Results that differ in success are unequal. Texts are compared directly, and errors through
// their debug() text.
bool same(const Result<std::string, VekError>& a, const Result<std::string, VekError>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error().debug() == b.error().debug();
}

// Builds the expected failing result from a single VekError variant.
Result<std::string, VekError> failed(VekError::Variant error) { return unexpected(VekError(std::move(error))); }

// An Output for a process that exited normally with the given code, with out as stdout and err as
// stderr.
command::Output exited(uint32_t code, std::string out, std::string err) {
  return {platform::ExitStatus::exited(code), std::move(out), std::move(err)};
}

class CheckVekCliOutput : public ::testing::TestWithParam<Judged> {};

TEST_P(CheckVekCliOutput, JudgesTheExitAndOneStream) {
  // Every case judges the same list-sessions command, so only the output varies between cases.
  const auto result = check_vek_cli_output(vek_cli_command("/opt/vek", "list-sessions"), GetParam().output);
  EXPECT_TRUE(same(result, GetParam().result)) << (result ? *result : result.error().debug());
}

// On exit 0 only stdout counts, and bytes on stderr are ignored. On any other code only stderr is
// read. The stopped-server marker is matched with its exact case, only on stderr and at any exit
// code. A code beyond the signed range is reported cast to int32_t.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckVekCliOutput,
    ::testing::Values(
        Judged{"Success", exited(0, "[]", "ignored \xFF"), "[]"},
        Judged{"SuccessNotUtf8", exited(0, "[\xFF]", ""), failed(VekError::Utf8{Utf8Error{"[\xFF]", 1, 1}})},
        Judged{"Failure", exited(3, "ignored \xFF", "no such session\n"),
               failed(vek::VekCliError{"no such session\n", 3})},
        Judged{"FailureStatusAsSigned", exited(0xC0000005u, "", "crash"),
               failed(vek::VekCliError{"crash", static_cast<int32_t>(0xC0000005u)})},
        Judged{"FailureNotUtf8", exited(1, "", "\xC3"), failed(VekError::Utf8{Utf8Error{"\xC3", 0, std::nullopt}})},
        Judged{"StoppedServer", exited(1, "", "Error: vekserver service is not running. Start it first.\n"),
               failed(VekError::ServerNotRunning{})},
        Judged{"StoppedServerAnyCode", exited(255, "", "vekserver service is not running"),
               failed(VekError::ServerNotRunning{})},
        Judged{"MarkerInOtherCase", exited(1, "", "VEKSERVER SERVICE IS NOT RUNNING"),
               failed(vek::VekCliError{"VEKSERVER SERVICE IS NOT RUNNING", 1})},
        Judged{"MarkerOnStdout", exited(1, "vekserver service is not running", "failed"),
               failed(vek::VekCliError{"failed", 1})}));

TEST(CheckVekCliOutputLog, RawOutputOrTheFailedCommand) {
  LogCapture capture;
  const command::Command command = vek_cli_command("/opt/vek", "close-session").arg("s1");
  (void)check_vek_cli_output(command, exited(0, "done", ""));
  (void)check_vek_cli_output(command, exited(2, "", "no session"));
  // Success logs the raw stdout at trace level. Failure logs, at debug level, the command's debug
  // text and the stderr, and nothing else is logged.
  EXPECT_EQ(capture.lines(),
            (std::vector<LogCapture::Line>{
                {Level::Trace, kLogTarget, "raw_output: done"},
                {Level::Debug, kLogTarget,
                 R"(Command Command { program: "/opt/vek", cmd: Command { std: "/opt/vek" "close-session" "s1", )"
                 R"(kill_on_drop: true } } exited with error: no session)"}}));
}

TEST(RenameTypeMembers, OnlyMemberNamesAtAnyDepth) {
  // Only a member key exactly equal to type becomes session-type, at any nesting depth and with
  // its spacing kept. String values, array items, keys that merely contain type, longer keys and
  // other casing are left alone.
  EXPECT_EQ(rename_type_members(R"({"type": "virtual", "x": {"type" :1}, "name": "type", "list": ["type"]})"),
            R"({"session-type": "virtual", "x": {"session-type" :1}, "name": "type", "list": ["type"]})");
  EXPECT_EQ(rename_type_members(R"({"a\"type": "\"type\": ", "types": 1, "Type": 2})"),
            R"({"a\"type": "\"type\": ", "types": 1, "Type": 2})");
  // The list is placed under a sessions member, with the spaces shown.
  EXPECT_EQ(wrap_session_list("[]"), R"({ "sessions": [] })");
}

// Each test gets fresh fake programs; answer() sets what vek prints for a matching argument list.
class ToolOutput : public ::testing::Test {
 protected:
  FakePrograms fakes_;
};

TEST_F(ToolOutput, ListEndpointsOf2020IsReadAsJson) {
  // A 2020 tool gets no --json flag, yet its output is still parsed as JSON, so plain text fails
  // with the parser's position message.
  fakes_.answer("vek", {{.args = {"list-endpoints"}, .out = R"({"endpoints": [{"port": 8443}]})"}});
  const auto endpoints = run_coroutine(list_endpoints(fakes_.tool(), k2020));
  ASSERT_TRUE(endpoints);
  EXPECT_EQ(endpoints->endpoints, (std::vector<vek::Endpoint>{vek::Endpoint{8443, {}, {}, {}, {}}}));

  fakes_.answer("vek", {{.args = {"list-endpoints"}, .out = "Port 8443 (http)"}});
  const auto text = run_coroutine(list_endpoints(fakes_.tool(), k2020));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "Failed to parse JSON: expected value at line 1 column 1");
}

// The output is wrapped and renamed before parsing. The name value type stays as it is, while the
// type member becomes session_type and reads back as CONSOLE.
TEST_F(ToolOutput, ListSessionsIsWrappedAndRenamedBeforeReading) {
  fakes_.answer("vek", {{.args = {"list-sessions"},
                         .out = R"([{"id": "s1", "name": "type", "owner": "u", "num-of-connections": 1, )"
                                R"("type": "console"}])"}});
  LogCapture capture;
  const auto sessions = run_coroutine(list_sessions(fakes_.tool()));
  ASSERT_TRUE(sessions) << sessions.error().display();
  ASSERT_EQ(sessions->sessions.size(), 1u);
  EXPECT_EQ(sessions->sessions[0].name, "type");
  EXPECT_EQ(sessions->sessions[0].session_type, "CONSOLE");
  const auto messages = capture.messages();
  // The second-to-last message is the filtered text; the last one starts with the parsed list's
  // debug text.
  EXPECT_EQ(messages[messages.size() - 2],
            R"(filtered_ouput: { "sessions": [{"id": "s1", "name": "type", "owner": "u", "num-of-connections": 1, )"
            R"("session-type": "console"}] })");
  EXPECT_EQ(messages.back().rfind("Session List SessionList { sessions: [Session { id: \"s1\"", 0), 0u);
}

TEST_F(ToolOutput, ListSessionsPrintingNothingFailsToRead) {
  // With no output, the wrapped text is { "sessions":  }. Its characters run { at 1, the quoted
  // key at 3 to 12, the colon at 13 and two spaces, so the parser fails at the closing brace in
  // column 16 rather than column 1.
  fakes_.answer("vek", {{.args = {"list-sessions"}}});
  const auto sessions = run_coroutine(list_sessions(fakes_.tool()));
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error().display(), "Failed to parse JSON: expected value at line 1 column 16");
}

TEST_F(ToolOutput, DescribeSessionIsReadUnwrapped) {
  LogCapture capture;
  // No answer is configured for this call. The session is read as a single object, and the last
  // log line starts with its debug text.
  const auto session = run_coroutine(describe_session(fakes_.tool(), "session-1"));
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->id, "session-1");
  EXPECT_EQ(session->session_type, "VIRTUAL");
  EXPECT_EQ(capture.messages().back().rfind("Session Session { id: \"session-1\"", 0), 0u);
}

TEST_F(ToolOutput, FailuresOfTheRun) {
  // The marker on stderr turns exit 1 into ServerNotRunning. A program that does not exist gives a
  // file I/O error naming the path, with the system's not-found text and code 2.
  fakes_.answer("vek", {{.args = {"list-sessions"}, .err = "vekserver service is not running\n", .exit = 1}});
  const auto stopped = run_coroutine(list_sessions(fakes_.tool()));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "VEK server is not running");

  const auto missing = run_coroutine(get_version(fakes_.bin_folder() / "none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "File I/O Error: " + (fakes_.bin_folder() / "none").string() + ": " + testing::file_not_found_message() +
                " (os error 2)");
}

}  // namespace
}  // namespace vekagent::cli
