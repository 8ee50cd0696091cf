// The built agent at work on one machine: `vek-agent exec` against the development broker
// (run with a script), with the stand-in display-server tool and the stand-ins for the
// Windows programs where it looks for them; the same with the Windows build under Wine when
// VEK_WINDOWS_BUILD_DIR names it, and that build as a service of Wine's service control manager.
// Everything talks over 127.0.0.1 only.

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_machine.h"
#include "child_process.h"
#include "connect_proxy.h"
#include "connector/credentials.h"
#include "connector/default_software_statement.h"
#include "dev_broker_run.h"
#include "temp_dir.h"
#include "text_between.h"

namespace vekagent::testing {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

size_t count_of(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The machine the agent runs on, pointed at the broker.
class Machine : public AgentMachine {
 public:
  explicit Machine(AgentSystem system) : AgentMachine(system) {}
  void configure(const DevBrokerRun& broker) const { AgentMachine::configure(broker.port(), broker.ca_file()); }
  std::string log_text() const { return whole_log(); }
  connector::Credentials credentials() const {
    auto kept = AgentMachine::credentials();
    if (!kept) throw std::runtime_error("no credentials");
    return *kept;
  }
};

// Stops the agent as Ctrl+C does and checks that it winds down cleanly: exit status 1,
// "Error: Aborted", and the log's last line saying why. The broker has ended with its script,
// so the stop finds the agent either in a connection attempt, where it says that it exits,
// or in the pause between attempts, where it ends without a line of its own.
void interrupt(ChildProcess& agent, const Machine& machine) {
  agent.send_signal(SIGINT);
  EXPECT_EQ(agent.wait(), 1);
  EXPECT_EQ(agent.err(), machine.console_text("Error: Aborted\n"));
  EXPECT_EQ(agent.out(), "");
  const auto lines = machine.log();
  ASSERT_GE(lines.size(), 2u);
  const LogEvent& before = lines[lines.size() - 2];
  if (before.message.starts_with("Unexpected agent error: ")) {
    EXPECT_EQ(before.level, "WARN");
    EXPECT_EQ(before.target, "vekdaridudazudividuzav::agent");
    EXPECT_EQ(before.message, "Unexpected agent error: \"Aborted\", exiting");
  }
  EXPECT_EQ(lines.back().level, "ERROR");
  EXPECT_EQ(lines.back().target, "vekdaridudazudividuzav");
  EXPECT_EQ(lines.back().message, "Agent returned error: Aborted");
}

// Runs the agent until the broker's script has ended, then stops it.
void run_agent_through(const Machine& machine, DevBrokerRun& broker) {
  machine.configure(broker);
  const auto agent = machine.start_agent();
  ASSERT_EQ(broker.wait(), 0);
  interrupt(*agent, machine);
}

// A PNG's width and height, from its header chunk.
std::pair<uint32_t, uint32_t> png_size(const std::string& image) {
  const auto number = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(image.at(at + i));
    return value;
  };
  return {number(16), number(20)};
}

// Each test on this system's build, and on the Windows build when it is given.
class OneMachine : public ::testing::TestWithParam<AgentSystem> {
 protected:
  void SetUp() override {
    if (GetParam() == AgentSystem::Windows && !windows_build_dir()) {
      GTEST_SKIP() << "no Windows build given (VEK_WINDOWS_BUILD_DIR)";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Builds, OneMachine, ::testing::Values(AgentSystem::Linux, AgentSystem::Windows),
                         [](const auto& build) { return build.param == AgentSystem::Linux ? "Linux" : "Windows"; });

// A folder beside the machine's own ("vek-test-…") with the Kelvin sign in the place of the k of
// its name, holding init/x.ps1: a folder that only looks like the machine's init folder.
class LookAlikeFolder {
 public:
  explicit LookAlikeFolder(const Machine& machine) {
    const std::string name = machine.path().filename().string();
    folder_ = machine.path().parent_path() / ("ve\xE2\x84\xAA" + name.substr(3));
    std::filesystem::create_directories(folder_ / "init");
    write_file(file(), "");
  }
  ~LookAlikeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  LookAlikeFolder(const LookAlikeFolder&) = delete;
  LookAlikeFolder& operator=(const LookAlikeFolder&) = delete;

  std::filesystem::path file() const { return folder_ / "init" / "x.ps1"; }

 private:
  std::filesystem::path folder_;
};

TEST_P(OneMachine, TheAgentRegistersReportsAndAnswersEveryRequest) {
  Machine machine(GetParam());
  const LookAlikeFolder look_alike(machine);
  TempDir broker_folder;
  write_file(broker_folder / "permissions", "alice: full\n");
  DevBrokerRun broker(broker_folder, fmt::format(R"(wait-connected timeout=60
wait-report timeout=60
create s1 alice name="Demo desk" max-clients=2 gl=on permissions={0}
expect-response success timeout=60
screenshot s1 max-width=64 max-height=48
expect-response success timeout=60
permissions s1 {0}
expect-response success timeout=60
wait-report timeout=60
close s1
expect-response success timeout=60
close s9
expect-response failure VEK_CLI_ERROR timeout=60
create s2 bob type=virtual
expect-response failure OTHER timeout=60
create s3 alice init-file={1}
expect-response failure OTHER timeout=60
)",
                                                 (broker_folder / "permissions").string(),
                                                 machine.agent_path(look_alike.file())));
  run_agent_through(machine, broker);
  if (::testing::Test::HasFatalFailure()) return;

  const std::string out = broker.out();
  const std::string log = machine.log_text();
  const std::string server_id = read_file(machine.state_file("server_id.toml"));
  const auto id = text_between(server_id, "id = \"", "\"");
  ASSERT_TRUE(id) << server_id;

  // First run: the agent registers with the broker and keeps its credentials.
  EXPECT_THAT(out, HasSubstr(fmt::format("agent registering: server id {}, client name \"vek-sm-agent\", software "
                                         "statement of {} characters",
                                         *id, connector::default_software_statement().size())));
  EXPECT_THAT(log, HasSubstr("Credentials not found in cache - renewing"));
  const connector::Credentials credentials = machine.credentials();

  // The handshake.
  EXPECT_THAT(out, HasSubstr("agent #1: connection request (protocol versions 0 to 0, request id "));
  EXPECT_THAT(out, HasSubstr("agent #1: connection accepted (protocol version 0)"));

  // The first report: the stand-in tool's version and endpoints, no sessions, the host's
  // facts from the stand-ins, the tag file and the built-in tags.
  EXPECT_THAT(out, HasSubstr("agent #1 report: READY, display server 2021.0.11123, agent 0.0.0; host "));
  EXPECT_THAT(out, HasSubstr(".vek-demo.internal, port 8443, UDP port 8443, web path /\n"));  // from the stand-in cmd
  EXPECT_THAT(out, HasSubstr("endpoints: http 0.0.0.0:8443 /, quic 0.0.0.0:8443\n"));
  EXPECT_THAT(out, HasSubstr("sessions: none\n"));
  EXPECT_THAT(out, HasSubstr("graphics: Demo Graphics 4000 (Demo Graphics)\n"));
  EXPECT_THAT(out, HasSubstr("room=lab"));
  EXPECT_THAT(out, HasSubstr("vek:os-family=windows"));

  // Each request with its response.
  EXPECT_THAT(out, HasSubstr("agent #1 answered create request-1 of session s1 after "));
  EXPECT_THAT(out, HasSubstr("owner alice, name \"Demo desk\", VIRTUAL"));
  EXPECT_THAT(out, HasSubstr("agent #1 answered screenshot request-2 of session s1 after "));
  const auto screenshot = broker.screenshots() / "s1-request-2.png";
  EXPECT_THAT(out, HasSubstr(fmt::format("bytes saved to {}", screenshot.string())));
  const std::string image = read_file(screenshot);
  ASSERT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n"));
  const auto [width, height] = png_size(image);
  EXPECT_LE(width, 64u);
  EXPECT_LE(height, 48u);
  EXPECT_THAT(out, HasSubstr("agent #1 answered permissions request-3 of session s1 after "));
  EXPECT_THAT(out, HasSubstr("agent #1 answered close request-4 of session s1 after "));
  EXPECT_THAT(out, HasSubstr(": failure VEK_CLI_ERROR (tool exit code 3): "));
  EXPECT_THAT(out, HasSubstr("Error: session 's9' does not exist"));
  EXPECT_THAT(out, HasSubstr(": failure OTHER: Invalid parameters: Invalid session type"));
  EXPECT_THAT(out, HasSubstr("x.ps1\" is not into allowed folder"));
  // The report between the permissions and the close lists the new session.
  EXPECT_THAT(out, HasSubstr("sessions (1):\n"));

  // No secret reaches the log, even at its most detailed level.
  EXPECT_THAT(log, Not(HasSubstr(credentials.client_secret)));
  // The word before the first "… issued": the shortened token.
  const size_t issued = out.find("… issued");
  ASSERT_NE(issued, std::string::npos) << out;
  const size_t token_start = out.rfind(' ', issued) + 1;
  const std::string token = out.substr(token_start, issued - token_start);
  ASSERT_THAT(token, MatchesRegex("[0-9a-f-]+"));
  EXPECT_THAT(log, Not(HasSubstr(token)));
  EXPECT_THAT(log, Not(HasSubstr(std::string(connector::default_software_statement().substr(0, 24)))));
}

TEST_P(OneMachine, ABrokerThatClosesTheConnectionIsReconnectedAfterThePauseWithTheCachedCredentials) {
  Machine machine(GetParam());
  TempDir broker_folder;
  DevBrokerRun broker(broker_folder, "wait-connected timeout=60\ndisconnect\nwait-report timeout=60\n");
  run_agent_through(machine, broker);
  if (::testing::Test::HasFatalFailure()) return;

  const std::string out = broker.out();
  EXPECT_THAT(out, HasSubstr("agent #2: connection accepted (protocol version 0)"));
  EXPECT_EQ(count_of(out, "agent registering"), 1u);
  EXPECT_EQ(count_of(out, " issued to client "), 2u);

  const std::string log = machine.log_text();
  EXPECT_EQ(count_of(log, "Credentials not found in cache - renewing"), 1u);
  EXPECT_EQ(count_of(log, "Using existing credentials"), 1u);

  // The pause between the closed connection and the next attempt is the configured second.
  const auto lines = machine.log();
  const auto closed = std::find_if(lines.begin(), lines.end(), [](const LogEvent& line) {
    return line.message == "Agent failed to connect to broker: \"Connection Closed\", trying again to connect";
  });
  ASSERT_NE(closed, lines.end());
  EXPECT_EQ(closed->level, "WARN");
  const auto again = std::find_if(closed, lines.end(), [](const LogEvent& line) {
    return line.message == "Retrieving new token";
  });
  ASSERT_NE(again, lines.end());
  EXPECT_GE(again->seconds_of_day - closed->seconds_of_day, 1.0);
}

TEST_P(OneMachine, ARestartedAgentKeepsItsIdentityAndRegistersAgainWithABrokerThatDoesNotKnowIt) {
  Machine machine(GetParam());
  // Each run ends once the first report is in, so that the stop does not find the agent starting
  // the report's programs: under Wine a Ctrl+C that comes while a program starts can hang the
  // agent's process (Wine delivers it on a thread it makes in the middle of the process's fork).
  const std::string script = "wait-connected timeout=60\nwait-report timeout=60\n";
  TempDir first_folder;
  {
    DevBrokerRun first(first_folder, script);
    run_agent_through(machine, first);
    if (::testing::Test::HasFatalFailure()) return;
  }
  const connector::Credentials first_credentials = machine.credentials();
  const std::string server_id = read_file(machine.state_file("server_id.toml"));

  TempDir second_folder;
  DevBrokerRun second(second_folder, script);
  run_agent_through(machine, second);
  if (::testing::Test::HasFatalFailure()) return;

  EXPECT_THAT(second.out(), HasSubstr(fmt::format("token refused (401) for client {}…: unknown client",
                                                  first_credentials.client_id.substr(0, 8))));
  EXPECT_THAT(second.out(), HasSubstr("agent registering"));
  EXPECT_THAT(machine.log_text(), HasSubstr("Using existing credentials"));
  EXPECT_THAT(machine.log_text(), HasSubstr("Client unauthorized, deleting credentials retry register client"));
  EXPECT_NE(machine.credentials().client_id, first_credentials.client_id);
  EXPECT_EQ(read_file(machine.state_file("server_id.toml")), server_id);
  EXPECT_THAT(machine.log_text(), HasSubstr("Loaded Server ID"));
}

// A proxy in the Internet Settings of the prefix's user, whom every agent under Wine runs as; its
// values go with the object. Only the agent's runs, which take turns, read these settings.
class InternetSettingsProxy {
 public:
  InternetSettingsProxy(const Machine& machine, const std::string& server) : machine_(machine) {
    set("ProxyEnable", "REG_DWORD", "1");
    set("ProxyServer", "REG_SZ", server);
    set("ProxyOverride", "REG_SZ", "<local>;*.example");
  }
  ~InternetSettingsProxy() {
    for (const char* name : {"ProxyEnable", "ProxyServer", "ProxyOverride"}) {
      machine_.run_windows_program({"reg", "delete", std::string(kKey), "/v", name, "/f"});
    }
  }
  InternetSettingsProxy(const InternetSettingsProxy&) = delete;
  InternetSettingsProxy& operator=(const InternetSettingsProxy&) = delete;

 private:
  static constexpr std::string_view kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

  void set(const std::string& name, const std::string& type, const std::string& value) const {
    const Finished added =
        machine_.run_windows_program({"reg", "add", std::string(kKey), "/v", name, "/t", type, "/d", value, "/f"});
    if (added.status != 0) throw std::runtime_error("reg add " + name + ": " + added.out + added.err);
  }

  const Machine& machine_;
};

// The Windows build's registration and token calls go through the proxy of the Internet
// Settings; the WebSocket goes to the broker itself.
TEST(WindowsInternetSettings, TheAgentRegistersAndGetsItsTokensThroughTheirProxy) {
  if (!windows_build_dir()) GTEST_SKIP() << "no Windows build given (VEK_WINDOWS_BUILD_DIR)";
  Machine machine(AgentSystem::Windows);
  ConnectProxy proxy;
  const InternetSettingsProxy settings(machine, proxy.address());
  TempDir broker_folder;
  DevBrokerRun broker(broker_folder, "wait-connected timeout=60\nwait-report timeout=60\n");
  run_agent_through(machine, broker);
  if (::testing::Test::HasFatalFailure()) return;

  EXPECT_THAT(broker.out(), HasSubstr("agent registering"));
  EXPECT_THAT(broker.out(), HasSubstr("agent #1: connection accepted"));
  // The registration and the first token; the agent may have begun another attempt by the stop.
  const auto tunnels = proxy.targets();
  EXPECT_GE(tunnels.size(), 2u);
  EXPECT_THAT(tunnels, Each(fmt::format("127.0.0.1:{}", broker.port())));
}

constexpr std::string_view kServiceName = "VekDaridudAzudiviDuzavService";

// What Wine's service control manager holds of the agent's service, as QueryServiceStatusEx reads
// it: "state S win32 W specific C".
std::string service_status(const Machine& machine) {
  const auto reader = *windows_build_dir() / "tests" / "platform" / "service_status.exe";
  const Finished queried = machine.run_windows_program({reader.string(), std::string(kServiceName)});
  if (queried.status != 0) return fmt::format("error {}: {}", queried.status, queried.err);
  return queried.out.substr(0, queried.out.find_first_of("\r\n"));
}

// The state Wine's service control manager has for the agent's service (sc query's STATE line).
std::string service_state(const Machine& machine) {
  const Finished queried = machine.run_windows_program({"sc", "query", std::string(kServiceName)});
  const auto state = text_between(queried.out, "STATE              : ", "\n");
  return state ? *state : queried.out + queried.err;
}

// Installed from bin/ beside conf/, the Windows build runs as a service of Wine's service control
// manager: it reports to the broker and answers it, stops on `vek-agent stop`, and goes with
// `vek-agent uninstall`. Wine runs services as the prefix's user and does not restart them.
TEST(WindowsService, InstalledStartedReportingStoppedAndUninstalled) {
  if (!windows_build_dir()) GTEST_SKIP() << "no Windows build given (VEK_WINDOWS_BUILD_DIR)";
  Machine machine(AgentSystem::Windows);
  TempDir broker_folder;
  DevBrokerRun broker(broker_folder, R"(wait-connected timeout=120
wait-report timeout=120
create s1 alice
expect-response success timeout=120
screenshot s1 max-width=64 max-height=48
expect-response success timeout=120
)");
  machine.configure(broker);

  // A run cut short leaves its service in the machines' prefix, where this one would find it.
  machine.run_agent({"uninstall"});
  const Finished installed = machine.run_agent({"install"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  // Wine's sc has no qc: the record is read where the service control manager keeps it.
  const Finished record = machine.run_windows_program(
      {"reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\" + std::string(kServiceName)});
  ASSERT_EQ(record.status, 0) << record.err;
  for (const std::string& line :
       {fmt::format("DisplayName    REG_SZ    {}", kServiceName), std::string("Start    REG_DWORD    0x2"),
        std::string("Type    REG_DWORD    0x10"), std::string("ErrorControl    REG_DWORD    0x1"),
        std::string("ObjectName    REG_SZ    LocalSystem"),
        fmt::format("ImagePath    REG_SZ    Z:{} start", [&] {
          std::string path = (machine.path() / "bin" / "vek-agent.exe").string();
          std::replace(path.begin(), path.end(), '/', '\\');
          return path;
        }())}) {
    EXPECT_THAT(record.out, HasSubstr(line));
  }
  const Finished again = machine.run_agent({"install"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("Error: WindowsServiceError(Os { code: 1073, "));

  const Finished started = machine.run_windows_program({"sc", "start", std::string(kServiceName)});
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  EXPECT_EQ(broker.wait(), 0);  // connected, reported, and answered the session and its screenshot
  EXPECT_THAT(broker.out(), HasSubstr("agent #1 answered screenshot request-2 of session s1 after "));
  // From the stand-ins of cmd and PowerShell: the service too runs the system's programs from
  // their places.
  EXPECT_THAT(broker.out(), HasSubstr(".vek-demo.internal, port 8443"));
  EXPECT_THAT(broker.out(), HasSubstr("graphics: Demo Graphics 4000 (Demo Graphics)\n"));

  const Finished stopped = machine.run_agent({"stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_TRUE(eventually([&] { return service_state(machine).starts_with("1  STOPPED"); }, std::chrono::seconds(60)))
      << service_state(machine);
  // The clean stop: the guard goes, the run loop says why it ended, and only then, its log
  // written out, the service reports itself stopped, with no error.
  EXPECT_EQ(service_status(machine), "state 1 win32 0 specific 0");
  const auto lines = machine.log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].message, "dropping WindowsServiceGuard");
  EXPECT_EQ(lines[lines.size() - 2].target, "vekdaridudazudividuzav::service::windows_service_guard");
  EXPECT_EQ(lines.back().message, "Agent returned error: Aborted");

  const Finished removed = machine.run_agent({"uninstall"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  const Finished stop_missing = machine.run_agent({"stop"});
  EXPECT_EQ(stop_missing.status, 1);
  EXPECT_THAT(stop_missing.err, HasSubstr("Error: WindowsServiceError(Os { code: 1060, "));
}

// A service that cannot read its configuration ends at once, and says so to the service manager:
// ERROR_SERVICE_SPECIFIC_ERROR with the configuration's code, which the README lists.
TEST(WindowsService, AServiceThatCannotReadItsConfigurationEndsStoppedWithItsCode) {
  if (!windows_build_dir()) GTEST_SKIP() << "no Windows build given (VEK_WINDOWS_BUILD_DIR)";
  Machine machine(AgentSystem::Windows);
  write_file(machine.path() / "conf" / "agent.conf", "not toml at all");
  machine.run_agent({"uninstall"});  // one that a run cut short left in the machines' prefix
  const Finished installed = machine.run_agent({"install"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const Finished started = machine.run_windows_program({"sc", "start", std::string(kServiceName)});
  EXPECT_TRUE(eventually([&] { return service_status(machine).starts_with("state 1 "); }, std::chrono::seconds(60)))
      << service_status(machine);
  EXPECT_EQ(service_status(machine), "state 1 win32 1066 specific 2") << started.out << started.err;
  const Finished removed = machine.run_agent({"uninstall"});
  EXPECT_EQ(removed.status, 0) << removed.err;
}

// Run from a console, `start` finds no service control manager to connect to (Wine takes about
// ten seconds to say so).
TEST(WindowsService, StartFromAConsoleFailsWithTheServiceError) {
  if (!windows_build_dir()) GTEST_SKIP() << "no Windows build given (VEK_WINDOWS_BUILD_DIR)";
  const Machine machine(AgentSystem::Windows);
  const Finished started = machine.run_agent({"start"});
  EXPECT_EQ(started.status, 1);
  EXPECT_THAT(started.err, HasSubstr("Error: WindowsServiceError(Os { code: 1063, "));
}

}  // namespace
}  // namespace vekagent::testing
