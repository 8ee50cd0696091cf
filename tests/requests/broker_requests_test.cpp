/*
 * Drives process_broker_request with raw message text and checks everything it leaves behind: the
 * response text, the arguments each fake program (vek, schtasks.exe, cmd, powershell) received,
 * the log lines and the cache folder. The BrokerRequests fixture gives each test its own folders,
 * fake programs on PATH, a one-thread blocking pool and a log capture. Most tests run the request
 * to its end through process or respond. CancelledRequest instead drives its own io_context so it
 * can cancel the request midway. CreateSession and its parameterised subclasses add script files
 * and a describe-session answer, so that a successful create has a known response.
 */
#include "requests/requests.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_programs.h"
#include "log_capture.h"
#include "log_file.h"
#include "process_probe.h"
#include "run_coroutine.h"
#include "system_texts.h"
#include "temp_dir.h"
#include "tool_versions.h"

namespace vekagent::requests {
namespace {

namespace asio = boost::asio;
using testing::FakePrograms;
using testing::LogCapture;
using testing::TempDir;
using Level = log::Level;
using Arguments = std::vector<std::string>;
// What processing a broker message ends with; route.h's templates have an Outcome of their own.
using Processed = Result<std::optional<std::string>, agent_error::AgentError>;
using testing::k2020;
using testing::k2021;
using ::testing::IsEmpty;

// Log targets that lines_of filters by. The agent target carries the processing and dispatch
// lines. The vek target carries the outcome of the logoff step of a delete.
const std::string kAgentTarget = "vekdaridudazudividuzav::agent";
const std::string kVekTarget = "vekdaridudazudividuzav::vek";

// The text with every `from` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // rescanned. For example, escaped turns `a\b` into `a\\b` in one pass instead of growing it
  // forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The text with its backslashes escaped, as a JSON string or a debug form writes it.
std::string escaped(std::string text) { return replace_all(std::move(text), "\\", "\\\\"); }

// A session's folders, the fake programs on PATH and a blocking pool: what a request task
// gets from its broker session.
class BrokerRequests : public ::testing::Test {
 protected:
  // Only the four folders the tests write into are created. scripts() is only named in the
  // settings and in the expected task command text.
  BrokerRequests() {
    for (const auto& folder : {cache(), init_folder(), autorun_folder(), outside()}) {
      std::filesystem::create_directories(folder);
    }
  }

  std::filesystem::path cache() const { return folders_ / "cache"; }
  std::filesystem::path init_folder() const { return folders_ / "init"; }
  std::filesystem::path autorun_folder() const { return folders_ / "autorun"; }
  std::filesystem::path outside() const { return folders_ / "elsewhere"; }
  std::filesystem::path scripts() const { return folders_ / "scripts"; }

  // The default tool version is k2021; tests pass k2020 to see what an older tool gets. The zero
  // describe delay keeps create tests from waiting, and DescribeWaitsForThePause overrides it. The
  // config is built from settings holding the broker host and the init and autorun folders, plus
  // the cache and scripts directories.
  AgentContext context(vek::Version version = k2021) {
    config::AgentConfig::Settings settings;
    settings.broker_host = "broker.example";
    settings.init_folder = init_folder().string();
    settings.autorun_folder = autorun_folder().string();
    dirs::Dirs folders;
    folders.cache = cache();
    folders.scripts = scripts();
    auto config = std::make_shared<config::Config>();
    config->agent = config::AgentConfig(settings, folders);
    return AgentContext{.tool = fakes_.tool(),
                        .tool_version = version,
                        .server_id = "server-1",
                        .config = std::move(config),
                        .blocking = pool_.get_executor(),
                        .describe_session_delay = std::chrono::milliseconds(0)};
  }

  // Runs the request coroutine to completion. An error result means the task failed, an empty
  // optional means the message needed no answer, and a string is the response to send.
  Processed process(std::string text, AgentContext request_context) {
    return testing::run_coroutine(process_broker_request(std::move(text), std::move(request_context)));
  }
  Processed process(std::string text) { return process(std::move(text), context()); }

  // The response text of a message that must be answered.
  std::string respond(std::string text, AgentContext request_context) {
    // Each failure is recorded without aborting, and an empty string is returned, so the caller's
    // comparison fails too and shows which expected text was missed.
    const auto outcome = process(std::move(text), std::move(request_context));
    if (!outcome) {
      ADD_FAILURE() << outcome.error().display();
      return {};
    }
    if (!*outcome) {
      ADD_FAILURE() << "no response";
      return {};
    }
    return **outcome;
  }
  std::string respond(std::string text) { return respond(std::move(text), context()); }

  // Every test that writes a permissions file expects this list to be empty afterwards, whether
  // the request succeeded, failed or was cancelled.
  std::vector<std::filesystem::path> cache_files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(cache())) files.push_back(entry.path());
    return files;
  }

  // Keeps only messages of the given target at Info or any level ordered before it, so more
  // detailed lines do not disturb the exact-list comparisons.
  std::vector<std::string> lines_of(const std::string& target) const {
    std::vector<std::string> found;
    for (const auto& line : log_.lines()) {
      if (line.target == target && line.level <= Level::Info) found.push_back(line.message);
    }
    return found;
  }

  // Declared before the pool and log capture, so it is destroyed after them.
  FakePrograms fakes_;
  TempDir folders_;
  // One thread for the request's blocking work. Declared after folders_, so it is destroyed before
  // the temporary folder is removed.
  asio::thread_pool pool_{1};
  // Collects every log line of the test, for lines_of, the warning checks and the Debug line of
  // the response.
  LogCapture log_;
};

// ---- Dispatch ---------------------------------------------------------------------------

struct Unanswered {
  // Names the test instance.
  std::string name;
  std::string text;
  // The agent line expected after "Processing broker message" and the message text.
  std::string info_line;
};
// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Unanswered& c, std::ostream* out) { *out << c.name; }

class UnansweredMessages : public BrokerRequests, public ::testing::WithParamInterface<Unanswered> {};

// Such a message completes without error and without a response. It leaves exactly two agent lines
// and runs no tool.
TEST_P(UnansweredMessages, LoggedAndNotAnswered) {
  const auto outcome = process(GetParam().text);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, std::nullopt);
  EXPECT_EQ(lines_of(kAgentTarget),
            (std::vector<std::string>{"Processing broker message " + GetParam().text, GetParam().info_line}));
  EXPECT_THAT(fakes_.calls("vek"), IsEmpty());
}

// In ReportAnswerBeforeCreate the createSessionRequest member comes first in the text, yet the
// sessionsUpdateResponse member decides the outcome and nothing is created.
INSTANTIATE_TEST_SUITE_P(
    Messages, UnansweredMessages,
    ::testing::Values(
        Unanswered{"Empty", "{}", "Ignoring unknown message"},
        Unanswered{"LateConnectionResponse", R"({"connectionResponse":{"connectionAccepted":true}})",
                   "Ignoring unknown message"},
        Unanswered{"UnknownMembers", R"({"pingRequest":{"requestId":"r1"}})", "Ignoring unknown message"},
        Unanswered{"ReportAnswer", R"({"sessionsUpdateResponse":{"requestId":"r1","result":{"success":false}}})",
                   "Received sessions update response"},
        Unanswered{"ReportAnswerBeforeCreate",
                   R"({"createSessionRequest":{"requestId":"r1","sessionId":"s1","type":"VIRTUAL","user":"u"},)"
                   R"("sessionsUpdateResponse":{}})",
                   "Received sessions update response"}),
    [](const auto& test) { return test.param.name; });

// Text that is not JSON fails the task rather than producing a response. The processing line is
// still logged first.
TEST_F(BrokerRequests, TextThatIsNotABrokerMessageEndsTheTaskWithAJsonError) {
  const auto outcome = process("not json");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "JSON Error: expected ident at line 1 column 2");
  EXPECT_EQ(lines_of(kAgentTarget), std::vector<std::string>{"Processing broker message not json"});
}

// A frame is text from outside: whatever it holds, it makes one event of the log file, its
// further lines behind an indent and every other control character and line or paragraph
// separator written as an escape, so that neither a terminal nor a line reader shows a line of
// its own.
TEST_F(BrokerRequests, AFrameWithControlCharactersIsOneEventOfTheLogFile) {
  // A string shaped like one of the log file's own event lines. It follows each control character
  // or separator, so any of them left raw would start a forged event.
  const std::string forged = "2024-03-05 07:09:02.048113 ERROR ThreadId(01) vekdaridudazudividuzav: forged";
  // The frame begins with `{}` and a real line break, then carries CR, backspaces, an escape
  // sequence, NUL, VT, FF, DEL, NEL, CSI, line and paragraph separators, and a tab. The trailing
  // text makes the JSON invalid, so the request fails after it has been logged.
  const std::string frame = "{}\n" + forged + "\r" + "\b\b\x1b[1G" + forged + std::string(1, '\0') + forged +
                            "\v" + forged + "\f" + forged + "\x7f\u0085" + forged + "\u009b1G\u2028" + forged +
                            "\u2029" + forged + "\t.";
  // Captures the log file's text down to Trace level.
  testing::WrittenLog written(Level::Trace);
  EXPECT_FALSE(process(frame));
  const std::string text = written.finish();
  EXPECT_THAT(testing::raw_control_characters(text), IsEmpty()) << text;
  const auto events = testing::read_log_events(text);
  ASSERT_EQ(events.size(), 1u) << text;
  EXPECT_EQ(events[0].level, "INFO");
  EXPECT_EQ(events[0].target, kAgentTarget);
  const std::string escaped = "{}\n" + forged + "\\r\\u{8}\\u{8}\\u{1b}[1G" + forged + "\\0" + forged +
                              "\\u{b}" + forged + "\\u{c}" + forged + "\\u{7f}\\u{85}" + forged +
                              "\\u{9b}1G\\u{2028}" + forged + "\\u{2029}" + forged + "\t.";
  EXPECT_EQ(events[0].message, "Processing broker message " + escaped);
  // In the file, the line break is followed by a four-space indent. substr(3) drops the leading
  // `{}` and its line break, leaving what follows the indent.
  EXPECT_THAT(text, ::testing::EndsWith(": Processing broker message {}\n    " + escaped.substr(3) + "\n"));
}

// Two requests in one message, written in the opposite order to the one they are looked at in.
struct FirstRequest {
  // Names the test instance.
  std::string name;
  std::string text;
  // The one response expected.
  std::string response;
  // The first argument of each vek call, in order.
  std::vector<std::string> subcommands;  // of the tool
};
void PrintTo(const FirstRequest& c, std::ostream* out) { *out << c.name; }

class MemberOrder : public BrokerRequests, public ::testing::WithParamInterface<FirstRequest> {};

// Whatever order the members appear in the text, only the request of highest priority runs and is
// answered. The vek calls show that the other request never started.
TEST_P(MemberOrder, OnlyTheFirstRequestInOrderIsCarriedOut) {
  EXPECT_EQ(respond(GetParam().text), GetParam().response);
  std::vector<std::string> subcommands;
  for (const auto& call : fakes_.calls("vek")) subcommands.push_back(call.front());
  EXPECT_EQ(subcommands, GetParam().subcommands);
}

// The order shown is create, then permissions, then delete, then screenshot. In the create case,
// the vekSession members come from the fake tool's describe-session output rather than the
// request: the request asks for CONSOLE, the answer says VIRTUAL.
INSTANTIATE_TEST_SUITE_P(
    Pairs, MemberOrder,
    ::testing::Values(
        FirstRequest{"CreateBeforePermissions",
                     R"({"updateSessionPermissionsRequest":{"requestId":"r2","sessionId":"s1","permissionsFile":"YQ=="},)"
                     R"("createSessionRequest":{"requestId":"r1","sessionId":"s1","type":"CONSOLE","user":"u"}})",
                     R"({"createSessionResponse":{"vekServerId":"server-1","vekSession":{"id":"session-1",)"
                     R"("numOfConnections":0,"owner":"user1","state":"READY","type":"VIRTUAL"},"requestId":"r1",)"
                     R"("result":{"success":true}}})",
                     {"create-session", "describe-session"}},
        FirstRequest{"PermissionsBeforeDelete",
                     R"({"deleteSessionRequest":{"requestId":"r2","sessionId":"s1"},)"
                     R"("updateSessionPermissionsRequest":{"requestId":"r1","sessionId":"s1","permissionsFile":"YQ=="}})",
                     R"({"updateSessionPermissionsResponse":{"requestId":"r1","result":{"success":true},"sessionId":"s1"}})",
                     {"set-permissions"}},
        FirstRequest{"DeleteBeforeScreenshot",
                     R"({"getScreenshotRequest":{"requestId":"r2","sessionId":"s1","maxHeight":1,"maxWidth":1,)"
                     R"("format":"png"},"deleteSessionRequest":{"requestId":"r1","sessionId":"s1"}})",
                     R"({"deleteSessionResponse":{"requestId":"r1","result":{"success":true},"sessionId":"s1"}})",
                     {"close-session"}}),
    [](const auto& test) { return test.param.name; });

// A request without requestId is answered without one. The exact response text is logged at Debug
// before it is returned.
TEST_F(BrokerRequests, TheResponseIsLoggedBeforeItIsSent) {
  const std::string response = respond(R"({"deleteSessionRequest":{"sessionId":"s1"}})");
  EXPECT_EQ(response, R"({"deleteSessionResponse":{"result":{"success":true},"sessionId":"s1"}})");
  const auto lines = log_.lines();
  EXPECT_THAT(lines, ::testing::Contains(LogCapture::Line{Level::Debug, kAgentTarget,
                                                          "About to send response to broker: " + response}));
}

// ---- Member checks ----------------------------------------------------------------------

struct Refused {
  std::string name;
  // Names the test instance.
  std::string request;   // the message text
  // The refusal's exact wording and member order.
  std::string response;  // its exact answer
};
void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

// The result member of a parameter refusal. For example, refusal("User not present") gives
// `"result":{"error":{"description":"Invalid parameters: User not
// present","errorType":"OTHER"},"success":false}`.
std::string refusal(std::string_view reason) {
  return R"("result":{"error":{"description":"Invalid parameters: )" + std::string(reason) +
         R"(","errorType":"OTHER"},"success":false})";
}

// vekServerId comes from the context's server_id, ahead of requestId, which is always r1 to match
// create_request.
std::string create_refused(std::string_view reason) {
  return R"({"createSessionResponse":{"vekServerId":"server-1","requestId":"r1",)" + refusal(reason) + "}}";
}

// The members text must be valid JSON object content; requestId r1 is prepended.
std::string create_request(std::string_view members) {
  return R"({"createSessionRequest":{"requestId":"r1",)" + std::string(members) + "}}";
}

std::string screenshot_refused(std::string_view reason) {
  // The screenshot refusal carries no sessionId member.
  return R"({"getScreenshotResponse":{"requestId":"r1",)" + refusal(reason) + "}}";
}

std::string screenshot_request(std::string_view members) {
  // Wraps the members with requestId r1, like create_request.
  return R"({"getScreenshotRequest":{"requestId":"r1",)" + std::string(members) + "}}";
}

class RefusedRequests : public BrokerRequests, public ::testing::WithParamInterface<Refused> {};

// A refused request is answered, not failed, and runs none of the four programs. It leaves no
// permissions file behind.
TEST_P(RefusedRequests, AnsweredWithTheFirstFailingCheckBeforeAnyCommandRuns) {
  EXPECT_EQ(respond(GetParam().request), GetParam().response);
  for (const char* program : {"vek", "schtasks.exe", "cmd", "powershell"}) {
    EXPECT_THAT(fakes_.calls(program), IsEmpty()) << program;
  }
  EXPECT_THAT(cache_files(), IsEmpty());
}

// Presence is checked first (session ID, then type, then user), then validity (session ID, user,
// name, storage root). NullSessionIdBeforeType shows that null counts as absent and beats a
// lowercase type. Only exact VIRTUAL or CONSOLE pass. Values starting with a dash, or holding line
// breaks, tab, DEL or C1 controls, are refused. NoRequestId answers without a requestId.
INSTANTIATE_TEST_SUITE_P(
    CreateSession, RefusedRequests,
    ::testing::Values(
        Refused{"NoSessionId", create_request(R"("type":"VIRTUAL","user":"u")"),
                create_refused("Session ID not present")},
        Refused{"NullSessionIdBeforeType", create_request(R"("sessionId":null,"type":"virtual")"),
                create_refused("Session ID not present")},
        Refused{"LowerCaseType", create_request(R"("sessionId":"s1","type":"virtual","user":"u")"),
                create_refused("Invalid session type")},
        Refused{"MixedCaseType", create_request(R"("sessionId":"s1","type":"Console","user":"u")"),
                create_refused("Invalid session type")},
        Refused{"EmptyType", create_request(R"("sessionId":"s1","type":"","user":"u")"),
                create_refused("Invalid session type")},
        Refused{"NoType", create_request(R"("sessionId":"s1","user":"u")"), create_refused("Invalid session type")},
        Refused{"NoUser", create_request(R"("sessionId":"s1","type":"CONSOLE")"), create_refused("User not present")},
        Refused{"EmptyUser", create_request(R"("sessionId":"s1","type":"CONSOLE","user":"")"),
                create_refused("User not present")},
        Refused{"OptionLikeSessionId", create_request(R"("sessionId":"--init=/etc/x","type":"VIRTUAL","user":"u")"),
                create_refused("Invalid session ID")},
        Refused{"SessionIdWithLineBreak", create_request(R"("sessionId":"s1\nx","type":"VIRTUAL","user":"u")"),
                create_refused("Invalid session ID")},
        Refused{"OptionLikeUser", create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"-u")"),
                create_refused("Invalid user")},
        Refused{"UserWithDelete", create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"u\u007f")"),
                create_refused("Invalid user")},
        Refused{"OptionLikeName", create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"u","name":"--gl")"),
                create_refused("Invalid session name")},
        Refused{"NameWithC1Control",
                create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"u","name":"a\u0085b")"),
                create_refused("Invalid session name")},
        Refused{"OptionLikeStorageRoot",
                create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"u","storageRoot":"--init=C:\\x")"),
                create_refused("Invalid storage root")},
        Refused{"StorageRootWithLineBreak",
                create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"u","storageRoot":"D:\\data\r\n")"),
                create_refused("Invalid storage root")},
        Refused{"NoRequestId", R"({"createSessionRequest":{"type":"VIRTUAL"}})",
                R"({"createSessionResponse":{"vekServerId":"server-1",)" + refusal("Session ID not present") + "}}"}),
    [](const auto& test) { return test.param.name; });

// Once the session ID is known, permissions and delete refusals add a sessionId member after
// result, echoing even an invalid one such as "-s". Screenshot checks run session ID, then height,
// then width, then format, so a request lacking both sizes is refused for the height.
INSTANTIATE_TEST_SUITE_P(
    OtherRequests, RefusedRequests,
    ::testing::Values(
        Refused{"PermissionsNoSessionId", R"({"updateSessionPermissionsRequest":{"requestId":"r1"}})",
                R"({"updateSessionPermissionsResponse":{"requestId":"r1",)" + refusal("Session ID not present") +
                    "}}"},
        Refused{"PermissionsNoFile", R"({"updateSessionPermissionsRequest":{"requestId":"r1","sessionId":"s1"}})",
                R"({"updateSessionPermissionsResponse":{"requestId":"r1",)" + refusal("Permission file not present") +
                    R"(,"sessionId":"s1"}})"},
        Refused{"PermissionsOptionLikeSessionId",
                R"({"updateSessionPermissionsRequest":{"sessionId":"-s","permissionsFile":"YQ=="}})",
                R"({"updateSessionPermissionsResponse":{)" + refusal("Invalid session ID") + R"(,"sessionId":"-s"}})"},
        Refused{"DeleteNoSessionId", R"({"deleteSessionRequest":{"requestId":"r1"}})",
                R"({"deleteSessionResponse":{"requestId":"r1",)" + refusal("Session ID not present") + "}}"},
        Refused{"DeleteSessionIdWithTab", R"({"deleteSessionRequest":{"requestId":"r1","sessionId":"s\t1"}})",
                R"({"deleteSessionResponse":{"requestId":"r1",)" + refusal("Invalid session ID") +
                    R"(,"sessionId":"s\t1"}})"},
        Refused{"ScreenshotNoSessionId", screenshot_request(R"("maxHeight":1,"maxWidth":1,"format":"png")"),
                screenshot_refused("Session ID not present")},
        Refused{"ScreenshotNoSizes", screenshot_request(R"("sessionId":"s1","format":"png")"),
                screenshot_refused("Max height not present")},
        Refused{"ScreenshotNoWidth", screenshot_request(R"("sessionId":"s1","maxHeight":1,"format":"png")"),
                screenshot_refused("Max width not present")},
        Refused{"ScreenshotNoFormat", screenshot_request(R"("sessionId":"s1","maxHeight":1,"maxWidth":1)"),
                screenshot_refused("Format not present")},
        Refused{"ScreenshotOptionLikeFormat",
                screenshot_request(R"("sessionId":"s1","maxHeight":1,"maxWidth":1,"format":"--json")"),
                screenshot_refused("Invalid format")}),
    [](const auto& test) { return test.param.name; });


// ---- Create session ---------------------------------------------------------------------

const std::string kDescribed =
    R"({"id": "s1", "owner": "alice", "num-of-connections": 0, "type": "virtual", "status": "running"})";
// kDescribed traced into the response: num-of-connections becomes numOfConnections, status
// "running" becomes state READY, and type "virtual" becomes VIRTUAL.
const std::string kCreated =
    R"({"createSessionResponse":{"vekServerId":"server-1","vekSession":{"id":"s1","numOfConnections":0,)"
    R"("owner":"alice","state":"READY","type":"VIRTUAL"},"requestId":"r1","result":{"success":true}}})";
// Full deletion calls for the two logon tasks. These are what a create without an autorun file and
// every delete send to schtasks.exe.
const Arguments kDeleteAutorun{"/Delete", "/TN", "VEKSM_Autorun", "/F"};
const Arguments kDeleteCleanup{"/Delete", "/TN", "VEKSM_Cleanup", "/F"};

// The leading arguments of a schtasks.exe call, up to the task's name.
Arguments task_call(const Arguments& call) { return Arguments(call.begin(), call.begin() + std::min<size_t>(5, call.size())); }
// The leading five arguments of each task creation, in the form task_call keeps them.
const Arguments kCreateAutorun{"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Autorun"};
const Arguments kCreateCleanup{"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Cleanup"};

// Trims every schtasks.exe call with task_call, so FailingSteps compares calls only up to the task
// name and ignores the /TR text. Deletion calls, with four arguments, pass whole.
std::vector<Arguments> task_calls(const FakePrograms& fakes) {
  std::vector<Arguments> calls;
  for (const auto& call : fakes.calls("schtasks.exe")) calls.push_back(task_call(call));
  return calls;
}

class CreateSession : public BrokerRequests {
 protected:
  // Each of init, autorun and elsewhere gets an empty script for requests to name.
  // describe-session prints kDescribed, so every successful create answers kCreated.
  CreateSession() {
    testing::write_file(init_folder() / "setup.ps1", "");
    testing::write_file(autorun_folder() / "run.ps1", "");
    testing::write_file(outside() / "other.ps1", "");
    fakes_.answer("vek", {{.args = {"describe-session"}, .out = kDescribed}});
  }


  // Expected paths go through the same filesystem resolution the agent's --init and /TR values
  // show.
  std::string canonical(const std::filesystem::path& path) const { return std::filesystem::canonical(path).string(); }
};

// Every optional member is set, plus vekServerId "other", which the response ignores in favour of
// the context's server-1.
TEST_F(CreateSession, EveryMemberReachesTheToolInItsPlace) {
  const std::string response = respond(create_request(
      R"("sessionId":"s1","type":"VIRTUAL","user":"alice","name":"my session","storageRoot":"D:\\storage",)"
      R"("initFile":"setup.ps1","autorunFile":"run.ps1","permissionsFile":"cGVybWlzc2lvbnM=",)"
      R"("maxConcurrentClient":2,"vekGlEnabled":true,"autorunFileArguments":["x"],"vekServerId":"other")"));
  EXPECT_EQ(response, kCreated);

  const auto calls = fakes_.calls("vek");
  // One create-session and one describe-session.
  ASSERT_EQ(calls.size(), 2U);
  // Checked before indexing, so a short call fails here instead of reading past its end.
  ASSERT_EQ(calls[0].size(), 22U);
  // The agent picks the permissions file's name, so it is taken from its place after
  // --permissions-file and only its folder is checked.
  const std::string permissions_file = calls[0][14];
  EXPECT_EQ(std::filesystem::path(permissions_file).parent_path(), cache());
  // owner and user both come from "user", the type is lowercased, and the init file is passed
  // canonical. --sm-version goes to a k2021 tool, and the session ID comes last. Neither the
  // autorun file nor autorunFileArguments reaches the tool.
  EXPECT_EQ(calls[0], (Arguments{"create-session", "--owner", "alice", "--user", "alice", "--name", "my session",
                                 "--type", "virtual", "--storage-root", "D:\\storage", "--init",
                                 canonical(init_folder() / "setup.ps1"), "--permissions-file", permissions_file,
                                 "--max-concurrent-clients", "2", "--gl", "on", "--sm-version", "0.0.0", "s1"}));
  EXPECT_EQ(calls[1], (Arguments{"describe-session", "--json", "s1"}));
  // The autorun task runs for the user at logon, interactively (/IT); the cleanup task runs as
  // SYSTEM. Both start hidden PowerShell scripts from the scripts folder with the session and
  // either the canonical autorun file or the owner. The expected paths have their backslashes
  // doubled.
  const std::vector<Arguments> tasks{
      {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Autorun", "/TR",
       "powershell -WindowStyle Hidden -File \"" + escaped((scripts() / "autorun.ps1").string()) +
           "\" -session \"s1\" -command \"" + escaped(canonical(autorun_folder() / "run.ps1")) + "\"",
       "/RU", "alice", "/IT", "/F"},
      {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Cleanup", "/TR",
       "powershell -WindowStyle Hidden -File \"" + escaped((scripts() / "cleanup.ps1").string()) +
           "\" -session \"s1\" -owner \"alice\"",
       "/RU", "SYSTEM", "/F"}};
  EXPECT_EQ(fakes_.calls("schtasks.exe"), tasks);
  // The permissions file is gone once the request has succeeded.
  EXPECT_THAT(cache_files(), IsEmpty());
  // A create writes no line for the vek target.
  EXPECT_THAT(lines_of(kVekTarget), IsEmpty());
}

// Values the logon tasks' command text cannot hold are refused before any task is touched.
TEST_F(CreateSession, ValuesUnfitForTheTasksAreRefusedWithAnAutorunFile) {
  // A double quote in the session ID is refused because the value would sit inside the quoted /TR
  // text.
  EXPECT_EQ(respond(create_request(R"("sessionId":"s\"1","type":"VIRTUAL","user":"alice","autorunFile":"run.ps1")")),
            create_refused("Invalid session ID"));
  // A percent sign is refused in the user when an autorun file puts it into a task.
  EXPECT_EQ(respond(create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"%USERNAME%","autorunFile":"run.ps1")")),
            create_refused("Invalid user"));
  // PowerShell reads an en dash as a parameter's dash.
  EXPECT_EQ(
      respond(create_request(R"("sessionId":"\u2013s1","type":"VIRTUAL","user":"alice","autorunFile":"run.ps1")")),
      create_refused("Invalid session ID"));
  // An accepted autorun file whose name the task's text cannot carry as it is.
  testing::write_file(autorun_folder() / "100%.ps1", "");
  // The file passes the folder checks, but its name cannot go into the task text, so the refusal
  // names the command.
  EXPECT_EQ(respond(create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"alice","autorunFile":"100%.ps1")")),
            create_refused("Invalid command"));
  // None of the refusals above reached schtasks.exe or the tool.
  EXPECT_THAT(fakes_.calls("schtasks.exe"), IsEmpty());
  EXPECT_THAT(fakes_.calls("vek"), IsEmpty());
  // Without an autorun file they reach no task, and the tool takes them as one argument each.
  EXPECT_EQ(respond(create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"100%")")), kCreated);
}

// A leading "/" starts a switch of the task scheduler on Windows; elsewhere it is a value like any
// other.
TEST_F(CreateSession, ALeadingSlashIsRefusedWithAnAutorunFileOnWindows) {
#ifdef _WIN32
  // Whether the two leading-slash requests below are refused on this platform.
  const bool refused = true;
#else
  const bool refused = false;
#endif
  EXPECT_EQ(respond(create_request(R"("sessionId":"/s1","type":"VIRTUAL","user":"alice","autorunFile":"run.ps1")")),
            refused ? create_refused("Invalid session ID") : kCreated);
  EXPECT_EQ(respond(create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"/alice","autorunFile":"run.ps1")")),
            refused ? create_refused("Invalid user") : kCreated);
  // On Windows neither request ran anything. Elsewhere both went through, creating tasks and
  // running the tool.
  EXPECT_EQ(fakes_.calls("schtasks.exe").empty(), refused);
  EXPECT_EQ(fakes_.calls("vek").empty(), refused);
}

// With k2020 there is no --sm-version. Absent name, storage root, init and permissions files add
// no options. maxConcurrentClient -1 passes unchanged, vekGlEnabled false becomes "--gl off", and
// CONSOLE becomes console.
TEST_F(CreateSession, AnOlderToolGetsNoAgentVersionAndAbsentMembersNoOptions) {
  const std::string response = respond(
      create_request(R"("sessionId":"s1","type":"CONSOLE","user":"bob","maxConcurrentClient":-1,"vekGlEnabled":false)"),
      context(k2020));
  EXPECT_EQ(response, kCreated);
  EXPECT_EQ(fakes_.calls("vek"),
            (std::vector<Arguments>{{"create-session", "--owner", "bob", "--user", "bob", "--type", "console",
                                     "--max-concurrent-clients", "-1", "--gl", "off", "s1"},
                                    {"describe-session", "--json", "s1"}}));
  // Without an autorun file, tasks of an earlier session go.
  EXPECT_EQ(fakes_.calls("schtasks.exe"), (std::vector<Arguments>{kDeleteAutorun, kDeleteCleanup}));
}

// The init and autorun files a request may name.
struct FileCase {
  // Names the test instance.
  std::string name;
  // Members appended after sessionId, type and user. FOLDER and "/" are filled in by with_folder.
  std::string members;           // added to a valid request
  std::optional<std::string> init;     // expected --init value, relative to the test folder
  std::optional<std::string> refused;  // expected reason, with FOLDER for the test folder
  // Whether the warning about initScriptPath, the deprecated member, must be logged.
  bool deprecation_warning;
};
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class RequestedFiles : public CreateSession, public ::testing::WithParamInterface<FileCase> {
 protected:
  // The text with FOLDER standing for the test folder and each "/" for the system's separator,
  // the paths' backslashes escaped `escapes` times over: none in an argument, once in a
  // request's JSON text, twice in a path's debug form inside a response's JSON text.
  std::string with_folder(std::string text, int escapes) const {
    // For example, on Windows with escapes 1, the separator becomes two backslashes and every
    // backslash of the folder is doubled, as a request's JSON text needs. Elsewhere "/" has
    // nothing to escape, so the text only gains the folder.
    std::string separator = std::filesystem::path("/").make_preferred().string();
    std::string folder = canonical(folders_.path());
    for (int round = 0; round < escapes; ++round) {
      separator = escaped(separator);
      folder = escaped(folder);
    }
    return replace_all(replace_all(std::move(text), "/", separator), "FOLDER", folder);
  }
};

// The refusal text names the resolved path. A resolution error carries the system's own text for a
// missing file or folder.
TEST_P(RequestedFiles, AcceptedOnlyInsideTheirFolder) {
  const FileCase& c = GetParam();
  const std::string response =
      respond(create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"alice",)" + with_folder(c.members, 1)));
  // All Warn lines of the test, from any target, so an unexpected warning fails the comparison
  // too.
  std::vector<std::string> warnings;
  for (const auto& line : log_.lines()) {
    if (line.level == Level::Warn) warnings.push_back(line.message);
  }
  const std::vector<std::string> deprecated{
      "Using DEPRECATED parameter InitFilePath for createSession, please start using the new parameter InitFile"};
  EXPECT_EQ(warnings, c.deprecation_warning ? deprecated : std::vector<std::string>{});

  // A refused file stops the create before any task or tool runs.
  if (c.refused) {
    EXPECT_EQ(response, create_refused(with_folder(*c.refused, 2)));
    EXPECT_THAT(fakes_.calls("schtasks.exe"), IsEmpty());
    EXPECT_THAT(fakes_.calls("vek"), IsEmpty());
    return;
  }
  EXPECT_EQ(response, kCreated);
  const auto calls = fakes_.calls("vek");
  ASSERT_FALSE(calls.empty());
  // The position of "--init" in the create-session call, if present; the value checked is the
  // argument after it.
  const auto init = std::find(calls[0].begin(), calls[0].end(), "--init");
  if (c.init) {
    ASSERT_NE(init, calls[0].end());
    EXPECT_EQ(*(init + 1), with_folder(*c.init, 0));
  } else {
    EXPECT_EQ(init, calls[0].end());
  }
}

// Relative names resolve inside their folder, so "../elsewhere" escapes it and is refused.
// initFile is preferred to initScriptPath, with no warning then. An autorun file inside the init
// folder is still outside the autorun folder. autorun2 shares autorun's prefix; it fails earlier,
// while resolving the missing folder.
INSTANTIATE_TEST_SUITE_P(
    Files, RequestedFiles,
    ::testing::Values(
        FileCase{"InitInside", R"("initFile":"setup.ps1")", "FOLDER/init/setup.ps1", std::nullopt, false},
        FileCase{"InitAbsoluteInside", R"("initFile":"FOLDER/init/setup.ps1")", "FOLDER/init/setup.ps1",
                 std::nullopt, false},
        FileCase{"InitOutside", R"("initFile":"../elsewhere/other.ps1")", std::nullopt,
                 R"(File \"FOLDER/elsewhere/other.ps1\" is not into allowed folder)", false},
        FileCase{"InitMissing", R"("initFile":"missing.ps1")", std::nullopt,
                 R"(Error resolving file \"FOLDER/init/missing.ps1\": )" + os_error_text(testing::file_not_found_error()),
                 false},
        FileCase{"DeprecatedInitInside", R"("initScriptPath":"setup.ps1")", "FOLDER/init/setup.ps1", std::nullopt,
                 true},
        FileCase{"DeprecatedInitOutside", R"("initScriptPath":"FOLDER/elsewhere/other.ps1")", std::nullopt,
                 R"(File \"FOLDER/elsewhere/other.ps1\" is not into allowed folder)", true},
        FileCase{"InitFileBeforeDeprecated", R"("initFile":"setup.ps1","initScriptPath":"../elsewhere/other.ps1")",
                 "FOLDER/init/setup.ps1", std::nullopt, false},
        FileCase{"AutorunOutside", R"("initFile":"setup.ps1","autorunFile":"../init/setup.ps1")", std::nullopt,
                 R"(File \"FOLDER/init/setup.ps1\" is not into allowed folder)", false},
        FileCase{"AutorunInOtherFolderWithSamePrefix", R"("autorunFile":"FOLDER/autorun2/x.ps1")", std::nullopt,
                 R"(Error resolving file \"FOLDER/autorun2/x.ps1\": )" + os_error_text(testing::missing_folder_error()),
                 false}),
    [](const auto& test) { return test.param.name; });

// One step fails; what the steps before it did stays.
struct FailingStep {
  // Names the test instance.
  std::string name;
  // Begins with a comma when not empty.
  std::string members;  // added to a valid request with an autorun file
  std::vector<testing::FakeAnswer> schtasks_answers;
  std::vector<testing::FakeAnswer> vek_answers;
  // The exact JSON of the response's result member.
  std::string result;  // the response's result member
  // schtasks.exe calls, trimmed as task_calls does.
  std::vector<Arguments> task_calls;
  std::vector<std::string> tool_subcommands;
};
void PrintTo(const FailingStep& c, std::ostream* out) { *out << c.name; }

class FailingSteps : public CreateSession, public ::testing::WithParamInterface<FailingStep> {};

// Each case fails at one step; the calls show every step before it ran and nothing was undone.
TEST_P(FailingSteps, AnsweredWithTheStepsErrorAndNothingUndone) {
  const FailingStep& c = GetParam();
  fakes_.answer("schtasks.exe", c.schtasks_answers);
  std::vector<testing::FakeAnswer> vek_answers = c.vek_answers;
  // The case's own answers come first, so a case that answers describe-session itself is the one
  // used; the others get kDescribed.
  vek_answers.push_back({.args = {"describe-session"}, .out = kDescribed});
  fakes_.answer("vek", vek_answers);
  const std::string response = respond(create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"alice")" + c.members));
  EXPECT_EQ(response, R"({"createSessionResponse":{"vekServerId":"server-1","requestId":"r1","result":)" + c.result + "}}");
  EXPECT_EQ(task_calls(fakes_), c.task_calls);
  std::vector<std::string> subcommands;
  for (const auto& call : fakes_.calls("vek")) subcommands.push_back(call.front());
  EXPECT_EQ(subcommands, c.tool_subcommands);
  EXPECT_THAT(cache_files(), IsEmpty());
}

// Matches a creation by its leading arguments. The fake prints the error text and exits 1.
const std::vector<testing::FakeAnswer> kAutorunTaskFails{
    {.args = {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Autorun"}, .err = "Access is denied.", .exit = 1}};
const std::vector<testing::FakeAnswer> kCleanupTaskFails{
    {.args = {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Cleanup"}, .err = "Access is denied.", .exit = 1}};

// With an autorun file, the autorun task is created before the cleanup task, and both before the
// tool. Without one, both tasks are deleted, then permissions are saved, then create-session and
// describe-session run. An exit code becomes vekCliCode. The "not running" text maps to
// VEK_NOT_RUNNING. Unreadable describe output is a parse error.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailingSteps,
    ::testing::Values(
        FailingStep{"AutorunTask", R"(,"autorunFile":"run.ps1")", kAutorunTaskFails, {},
                    R"({"error":{"description":"Failed to setup Windows session: Error running command: Access is denied.","errorType":"OTHER"},"success":false})",
                    {kCreateAutorun}, {}},
        FailingStep{"CleanupTask", R"(,"autorunFile":"run.ps1")", kCleanupTaskFails, {},
                    R"({"error":{"description":"Failed to setup Windows session: Error running command: Access is denied.","errorType":"OTHER"},"success":false})",
                    {kCreateAutorun, kCreateCleanup}, {}},
        FailingStep{"PermissionsNotBase64", R"(,"permissionsFile":"cGVy bWlz")", {}, {},
                    R"({"error":{"description":"Invalid parameters: Failed to save the permissions file","errorType":"OTHER"},"success":false})",
                    {task_call(kDeleteAutorun), task_call(kDeleteCleanup)}, {}},
        FailingStep{"CreateFails", R"(,"permissionsFile":"cGVybWlzc2lvbnM=")", {},
                    {{.args = {"create-session"}, .err = "no licence", .exit = 3}},
                    R"({"error":{"vekCliCode":3,"description":"vek command failed: no licence","errorType":"VEK_CLI_ERROR"},"success":false})",
                    {task_call(kDeleteAutorun), task_call(kDeleteCleanup)}, {"create-session"}},
        FailingStep{"ServerStopped", "", {},
                    {{.args = {"create-session"}, .err = "error: vekserver service is not running\n", .exit = 1}},
                    R"({"error":{"description":"VEK server is not running","errorType":"VEK_NOT_RUNNING"},"success":false})",
                    {task_call(kDeleteAutorun), task_call(kDeleteCleanup)}, {"create-session"}},
        FailingStep{"DescribeFails", "", {},
                    {{.args = {"describe-session"}, .err = "no such session", .exit = 4}},
                    R"({"error":{"vekCliCode":4,"description":"vek command failed: no such session","errorType":"VEK_CLI_ERROR"},"success":false})",
                    {task_call(kDeleteAutorun), task_call(kDeleteCleanup)}, {"create-session", "describe-session"}},
        FailingStep{"DescribeUnreadable", "", {}, {{.args = {"describe-session"}, .out = "{}"}},
                    R"({"error":{"description":"Failed to parse JSON: missing field `id` at line 1 column 2","errorType":"OTHER"},"success":false})",
                    {task_call(kDeleteAutorun), task_call(kDeleteCleanup)}, {"create-session", "describe-session"}}),
    [](const auto& test) { return test.param.name; });

// The saved file is removed even though reading it back failed, and the tool never runs.
TEST_F(CreateSession, PermissionsThatDoNotReadBackAreRemoved) {
  // "/w==" decodes to the single byte 0xFF.
  const std::string response =
      respond(create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"alice","permissionsFile":"/w==")"));
  // Only the start (a cache path beginning permissions_file__) and the end are fixed; the rest of
  // the file name and the system's error text between them are not checked.
  EXPECT_THAT(response, ::testing::StartsWith(
                            R"({"createSessionResponse":{"vekServerId":"server-1","requestId":"r1","result":{"error":{"description":"File I/O Error: )" +
                            escaped((cache() / "permissions_file__").string())));
  EXPECT_THAT(response, ::testing::EndsWith(R"(","errorType":"OTHER"},"success":false}}})"));
  EXPECT_THAT(fakes_.calls("vek"), IsEmpty());
  EXPECT_THAT(cache_files(), IsEmpty());
}

TEST_F(CreateSession, DescribeWaitsForThePause) {
  // The default pause is two seconds. The context's zero keeps other tests quick; here 300 ms must
  // pass before the answer.
  EXPECT_EQ(kDescribeSessionDelay, std::chrono::seconds(2));
  AgentContext paused = context();
  paused.describe_session_delay = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(respond(create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"alice")"), std::move(paused)),
            kCreated);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

// ---- Cancellation -----------------------------------------------------------------------

// Runs a request until the fake tool has answered, then cancels it the way a session that
// ends drops its requests.
class CancelledRequest : public BrokerRequests {
 protected:
  // The fake tool never answers, so the request stays inside its first vek call. Handlers run in
  // 10 ms slices until the fake has a process ID. At that point a permissions file must exist in
  // the cache. A terminal cancellation is then emitted, and io.run completes the coroutine, whose
  // handler marks it ended.
  void run_until_tool_waits_then_cancel(std::string text) {
    fakes_.answer("vek", {{.hang = true}});
    asio::io_context io;
    asio::cancellation_signal cancel;
    bool ended = false;
    asio::co_spawn(io, process_broker_request(std::move(text), context()),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Processed) { ended = true; }));
    while (fakes_.pids("vek").empty()) io.run_one_for(std::chrono::milliseconds(10));
    // The file exists while the tool runs, so the empty check afterwards shows the cancelled
    // request removed it.
    ASSERT_THAT(cache_files(), ::testing::SizeIs(1));
    cancel.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_TRUE(ended);
  }
};

// The permissions file is removed even though create-session never finished.
TEST_F(CancelledRequest, CreateSessionLeavesNoPermissionsFile) {
  run_until_tool_waits_then_cancel(
      create_request(R"("sessionId":"s1","type":"VIRTUAL","user":"alice","permissionsFile":"cGVybWlzc2lvbnM=")"));
  EXPECT_THAT(cache_files(), IsEmpty());
}

TEST_F(CancelledRequest, PermissionsUpdateLeavesNoPermissionsFile) {
  // The same holds for a permissions update cancelled during set-permissions.
  run_until_tool_waits_then_cancel(
      R"({"updateSessionPermissionsRequest":{"sessionId":"s1","permissionsFile":"cGVybWlzc2lvbnM="}})");
  EXPECT_THAT(cache_files(), IsEmpty());
}

// ---- Delete session ---------------------------------------------------------------------

TEST_F(BrokerRequests, DeleteClosesLogsOffAndDeletesTheTasks) {
  // A k2021 tool closes the session with --logout-user. Then "cmd /C logoff console" runs, and
  // both logon tasks are deleted. The logoff's success is logged for the vek target.
  EXPECT_EQ(respond(R"({"deleteSessionRequest":{"requestId":"r1","sessionId":"s1"}})"),
            R"({"deleteSessionResponse":{"requestId":"r1","result":{"success":true},"sessionId":"s1"}})");
  EXPECT_EQ(fakes_.calls("vek"), (std::vector<Arguments>{{"close-session", "s1", "--logout-user"}}));
  EXPECT_EQ(fakes_.calls("cmd"), (std::vector<Arguments>{{"/C", "logoff console"}}));
  EXPECT_EQ(fakes_.calls("schtasks.exe"), (std::vector<Arguments>{kDeleteAutorun, kDeleteCleanup}));
  EXPECT_EQ(lines_of(kVekTarget), std::vector<std::string>{"'logoff console' command succeeded."});
}

TEST_F(BrokerRequests, DeleteWithAnOlderToolDoesNotAskToLogTheUserOut) {
  // The response is not checked; only the close-session call, which lacks --logout-user for k2020.
  respond(R"({"deleteSessionRequest":{"requestId":"r1","sessionId":"s1"}})", context(k2020));
  EXPECT_EQ(fakes_.calls("vek"), (std::vector<Arguments>{{"close-session", "s1"}}));
}

TEST_F(BrokerRequests, DeleteSucceedsWhateverTheLogOffDoes) {
  // The fake cmd exits 1 without output.
  fakes_.answer("cmd", {{.exit = 1}});
  EXPECT_EQ(respond(R"({"deleteSessionRequest":{"sessionId":"s1"}})"),
            R"({"deleteSessionResponse":{"result":{"success":true},"sessionId":"s1"}})");
  std::vector<std::string> logged{"'logoff console' command executed but failed: exit code: 1."};
  std::vector<Arguments> task_deletions{kDeleteAutorun, kDeleteCleanup};
#ifndef _WIN32  // see FakePrograms::make_unstartable
  // The second round makes cmd unstartable. The error is logged with the system's file-not-found
  // text, the delete still succeeds, and it deletes the tasks again.
  fakes_.make_unstartable("cmd");
  EXPECT_EQ(respond(R"({"deleteSessionRequest":{"sessionId":"s1"}})"),
            R"({"deleteSessionResponse":{"result":{"success":true},"sessionId":"s1"}})");
  logged.push_back("An error occurred while executing 'logoff console' command: " +
                   testing::os_error_text(testing::file_not_found_error()) + ".");
  task_deletions.insert(task_deletions.end(), {kDeleteAutorun, kDeleteCleanup});
#endif
  EXPECT_EQ(lines_of(kVekTarget), logged);
  EXPECT_EQ(fakes_.calls("schtasks.exe"), task_deletions);
}

// "logoff console" runs under the command runner's limit, so a console that never logs off
// cannot hold up the agent.
TEST_F(BrokerRequests, ALogOffThatHangsIsEndedByTheTimeLimit) {
  // The hung cmd is ended by the command runner's time limit. The delete is still answered with
  // success and the tasks deleted. The process check shows the fake cmd did not outlive the
  // request.
  fakes_.answer("cmd", {{.hang = true}});
  EXPECT_EQ(respond(R"({"deleteSessionRequest":{"sessionId":"s1"}})"),
            R"({"deleteSessionResponse":{"result":{"success":true},"sessionId":"s1"}})");
  EXPECT_EQ(lines_of(kVekTarget),
            std::vector<std::string>{"An error occurred while executing 'logoff console' command: timed out."});
  const auto pids = fakes_.pids("cmd");
  ASSERT_EQ(pids.size(), 1U);
  EXPECT_TRUE(testing::process_is_gone(pids[0]));
  EXPECT_EQ(fakes_.calls("schtasks.exe"), (std::vector<Arguments>{kDeleteAutorun, kDeleteCleanup}));
}

TEST_F(BrokerRequests, AFailedCloseIsAnsweredAndStopsTheDelete) {
  // A failed close answers with the mapped error, and neither logoff nor task deletion runs.
  fakes_.answer("vek", {{.args = {"close-session"}, .err = "vekserver service is not running", .exit = 1}});
  EXPECT_EQ(respond(R"({"deleteSessionRequest":{"requestId":"r1","sessionId":"s1"}})"),
            R"({"deleteSessionResponse":{"requestId":"r1","result":{"error":{"description":"VEK server is not running",)"
            R"("errorType":"VEK_NOT_RUNNING"},"success":false},"sessionId":"s1"}})");
  EXPECT_THAT(fakes_.calls("cmd"), IsEmpty());
  EXPECT_THAT(fakes_.calls("schtasks.exe"), IsEmpty());
}

// ---- Screenshot -------------------------------------------------------------------------

TEST_F(BrokerRequests, ScreenshotPassesTheRequestOnAndLowerCasesTheFormat) {
  // Sizes reach the tool unchanged, including -5 and 0, and the format keeps its case. The
  // response lowercases the format the tool printed and drops width and height.
  fakes_.answer("vek", {{.args = {"get-screenshot"},
                         .out = R"({"width": 640, "height": 480, "format": "PNG", "base64": "iVBORw0KGgo="})"}});
  EXPECT_EQ(respond(screenshot_request(R"("sessionId":"s1","maxHeight":-5,"maxWidth":0,"format":"PNG")")),
            R"({"getScreenshotResponse":{"vekSessionScreenshot":{"imageData":"iVBORw0KGgo=","imageFormat":"png",)"
            R"("sessionId":"s1"},"requestId":"r1","result":{"success":true}}})");
  EXPECT_EQ(fakes_.calls("vek"), (std::vector<Arguments>{{"get-screenshot", "s1", "--max-width", "0", "--max-height",
                                                          "-5", "--format", "PNG", "--json"}}));
}

TEST_F(BrokerRequests, AnUnreadableScreenshotIsAJsonError) {
  // The tool's output lacks height, so parsing fails and the error names the field and its
  // position.
  fakes_.answer("vek", {{.args = {"get-screenshot"}, .out = R"({"width": 1})"}});
  EXPECT_EQ(respond(screenshot_request(R"("sessionId":"s1","maxHeight":1,"maxWidth":1,"format":"png")")),
            R"({"getScreenshotResponse":{"requestId":"r1","result":{"error":{"description":)"
            R"("Failed to parse JSON: missing field `height` at line 1 column 12","errorType":"OTHER"},)"
            R"("success":false}}})");
}

// ---- Permissions ------------------------------------------------------------------------

TEST_F(BrokerRequests, PermissionsAreSavedForTheToolAndRemovedAfterwards) {
  // The decoded file is saved in the cache under a name the agent picks. Its path and content are
  // logged, it is passed with --file, and it is removed after the call.
  EXPECT_EQ(respond(R"({"updateSessionPermissionsRequest":{"requestId":"r1","sessionId":"s1",)"
                    R"("permissionsFile":"cGVybWlzc2lvbnM="}})"),
            R"({"updateSessionPermissionsResponse":{"requestId":"r1","result":{"success":true},"sessionId":"s1"}})");
  const auto calls = fakes_.calls("vek");
  ASSERT_EQ(calls.size(), 1U);
  ASSERT_EQ(calls[0].size(), 5U);
  EXPECT_EQ(calls[0], (Arguments{"set-permissions", "--session", "s1", "--file", calls[0][4]}));
  EXPECT_EQ(std::filesystem::path(calls[0][4]).parent_path(), cache());
  EXPECT_THAT(log_.messages(), ::testing::Contains(calls[0][4] + " content: permissions"));
  EXPECT_THAT(cache_files(), IsEmpty());
}

TEST_F(BrokerRequests, PermissionsThatAreNotBase64RunNoTool) {
  // The value is not valid base64, so the refusal comes before any file or tool.
  EXPECT_EQ(respond(R"({"updateSessionPermissionsRequest":{"requestId":"r1","sessionId":"s1","permissionsFile":"abcde"}})"),
            R"({"updateSessionPermissionsResponse":{"requestId":"r1",)" +
                refusal("Failed to save the permissions file") + R"(,"sessionId":"s1"}})");
  EXPECT_THAT(fakes_.calls("vek"), IsEmpty());
  EXPECT_THAT(cache_files(), IsEmpty());
}

TEST_F(BrokerRequests, AFailedPermissionsUpdateStillRemovesTheFile) {
  // The tool's exit code 2 becomes vekCliCode 2 and its error text the description. The file is
  // removed all the same.
  fakes_.answer("vek", {{.args = {"set-permissions"}, .err = "unknown session", .exit = 2}});
  EXPECT_EQ(respond(R"({"updateSessionPermissionsRequest":{"requestId":"r1","sessionId":"s1",)"
                    R"("permissionsFile":"cGVybWlzc2lvbnM="}})"),
            R"({"updateSessionPermissionsResponse":{"requestId":"r1","result":{"error":{"vekCliCode":2,)"
            R"("description":"vek command failed: unknown session","errorType":"VEK_CLI_ERROR"},"success":false},)"
            R"("sessionId":"s1"}})");
  EXPECT_THAT(cache_files(), IsEmpty());
}

}  // namespace
}  // namespace vekagent::requests
