// The built vek-agent run as a user or the service manager runs it.

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fake_programs.h"
#include "fake_systemctl.h"
#include "log_file.h"
#include "notify_listener.h"
#include "temp_dir.h"

namespace vekagent::testing {
namespace {

// The path of the built agent, given to the build as VEK_AGENT_EXECUTABLE.
const std::string kExecutable = VEK_AGENT_EXECUTABLE;

// A home, a log folder and a configuration of the test's own, and the environment that
// points the agent at them. The agent finds the fake display-server tool and a broker it
// never reaches: its trust store is missing, so every attempt fails before it connects and
// the agent waits to try again.
class AgentHome {
 public:
  // Creates the home, log and conf folders and writes a configuration that logs into the log
  // folder. The log folder must already exist, because exec fails when its log directory is
  // missing, as ExecThatCannotStartSaysWhyTwice shows.
  AgentHome() {
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "log");
    std::filesystem::create_directories(folder_ / "conf");
    write_config(log_folder());
  }

  std::filesystem::path config_file() const { return folder_ / "conf" / "agent.conf"; }
  std::filesystem::path log_folder() const { return folder_ / "log"; }
  std::filesystem::path log_file() const { return log_folder() / "agent.log"; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // ca_file names a file that is never created. The log directory is a parameter so a test can
  // point it at a folder that does not exist, and each call overwrites the whole configuration.
  void write_config(const std::filesystem::path& log_directory) const {
    write_file(config_file(), "version = \"1\"\n"
                              "[agent]\n"
                              "broker_host = \"127.0.0.1\"\n"
                              "ca_file = \"" + (folder_ / "missing-ca.pem").string() + "\"\n"
                              "vek_root = \"" + fakes_.tool().string() + "\"\n"
                              "[log]\n"
                              "level = \"debug\"\n"
                              "directory = \"" + log_directory.string() + "\"\n");
  }

  // Parses the current text of agent.log into events, so it sees only what the agent has written
  // out so far.
  std::vector<LogEvent> log() const { return read_log_events(read_file(log_file())); }

  // The home and data folders point inside the temporary folder. NOTIFY_SOCKET and every proxy
  // variable are given no value, so the agent runs as from a console unless a test sets
  // NOTIFY_SOCKET itself.
  EnvironmentChanges environment() const {
    const std::string home = (folder_ / "home").string();
    EnvironmentChanges changes{{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"NOTIFY_SOCKET", std::nullopt}};
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                              "ALL_PROXY", "NO_PROXY"}) {
      changes[proxy] = std::nullopt;
    }
    return changes;
  }

 private:
  TempDir folder_;
  FakePrograms fakes_;
};

// Whether the process has a handler installed for the signal.
bool catches(pid_t pid, int signal) {
  // Reads the Linux procfs status file of the process. If the file cannot be opened, for example
  // because the process is gone, the loop reads nothing and the function returns false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // SigCgt is a hexadecimal mask in which bit n-1 stands for signal n. substr(7) drops the seven
    // characters of "SigCgt:" and stoull skips the whitespace after it. For SIGINT (2), a mask
    // ending in 2 gives (2 >> 1) & 1 = 1.
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the executable with each argument list and no changes to the environment. Usage errors must
// exit with 2 and help or version with 0.
TEST(Executable, CommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string in_out;  // empty: nothing on standard output
    std::string in_err;  // empty: nothing on standard error
  };
  const std::vector<Case> cases = {
      {{}, 2, "", "Usage: VEK daridud azudivi duzav"},
      {{"--help"}, 0, "Install VEK Daridud Azudivi Duzav as windows service", ""},
      {{"-h"}, 0, "VEK daridud azudivi duzav 0.0.0\nAgent for Tolv VEK session manager", ""},
      {{"help"}, 0, "Execute VEK Daridud Azudivi Duzav", ""},
      {{"--version"}, 0, "VEK daridud azudivi duzav 0.0.0\n", ""},
      {{"-V"}, 0, "VEK daridud azudivi duzav 0.0.0\n", ""},
      {{"help", "exec"}, 0, "--config FILE               configuration file", ""},
      {{"exec", "--help"}, 0, "--config FILE               configuration file", ""},
      {{"frobnicate"}, 2, "", "frobnicate"},
      {{"exec", "--config"}, 2, "", "--config"},
      {{"exec", "--config", "a", "--config=b"}, 2, "", "--config"},
      {{"exec", "-V"}, 2, "", "-V"},
      {{"stop", "now"}, 2, "", "now"},
  };
  // Since every text contains the empty string, the contains checks pass by themselves when an
  // expectation is empty. The empty() comparisons are what require the stream to be truly empty in
  // that case.
  for (const auto& [arguments, status, in_out, in_err] : cases) {
    std::vector<std::string> argv{kExecutable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Expected texts are only fragments, so the output may carry more around them.
    const auto finished = run_to_end(argv, {});
    const std::string shown = ::testing::PrintToString(arguments);
    EXPECT_EQ(finished.status, status) << shown;
    EXPECT_EQ(finished.out.empty(), in_out.empty()) << shown;
    EXPECT_TRUE(contains(finished.out, in_out)) << shown << finished.out;
    EXPECT_EQ(finished.err.empty(), in_err.empty()) << shown;
    EXPECT_TRUE(contains(finished.err, in_err)) << shown << finished.err;
  }
}

// start run from a console exits with 1 and the service controller error.
TEST(Executable, StartFromAConsoleFailsWithTheServiceError) {
  const AgentHome home;
  const auto finished = run_to_end({kExecutable, "start"}, home.environment());
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err,
            "Error: WindowsServiceError(Os { code: 1063, kind: Other, message: \"The service process could not "
            "connect to the service controller.\" })\n");
  // The failure comes before logging is set up, so no log file is created.
  EXPECT_FALSE(std::filesystem::exists(home.log_file()));
}

// Each startup failure is written to standard error twice: once as a readable line and once as the
// debug form of the error that main returned.
TEST(Executable, ExecThatCannotStartSaysWhyTwice) {
  const AgentHome home;
  const std::string missing = (home.folder() / "missing.conf").string();
  const auto no_file = run_to_end({kExecutable, "exec", "--config", missing}, home.environment());
  EXPECT_EQ(no_file.status, 1);
  EXPECT_EQ(no_file.err, "Error loading the agent service configuration: Configuration Error: File I/O Error: " +
                             missing + ": No such file or directory (os error 2)\n" +
                             "Error: AgentConfigurationError(FileIo(FileIoError { filename: \"" + missing +
                             "\", error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }))\n");

  // A key with no value is malformed TOML.
  write_file(home.config_file(), "version = \n");
  // The --config=FILE form is accepted as well as --config FILE.
  const auto broken = run_to_end({kExecutable, "exec", "--config=" + home.config_file().string()}, home.environment());
  EXPECT_EQ(broken.status, 1);
  std::istringstream lines(broken.err);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  // Only two lines may be written, so a third getline must fail. The rest of each line comes from
  // the parser's own text, so only the prefixes are compared.
  EXPECT_FALSE(std::getline(lines, third));
  EXPECT_TRUE(first.starts_with(
      "Error loading the agent service configuration: Configuration Error: Failed to de-serialize TOML: "))
      << first;
  EXPECT_TRUE(second.starts_with("Error: AgentConfigurationError(TomlDe(")) << second;

  // A log directory that does not exist makes exec fail with a plain I/O error, so the agent does
  // not create it.
  home.write_config(home.folder() / "no-such-folder");
  const auto no_log = run_to_end({kExecutable, "exec", "--config", home.config_file().string()}, home.environment());
  EXPECT_EQ(no_log.status, 1);
  EXPECT_EQ(no_log.err,
            "Error loading the agent service configuration: Std IO Error: No such file or directory (os error 2)\n"
            "Error: StdIOError(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })\n");
}

TEST(Executable, InterruptEndsExecWithAborted) {
  const AgentHome home;
  ChildProcess agent({kExecutable, "exec", "--config", home.config_file().string()}, home.environment());
  // The interrupt is sent only once SigCgt shows SIGINT being caught. Sent earlier, the default
  // action would end the process and the test would not see the agent's own error.
  ASSERT_TRUE(eventually([&] { return catches(agent.pid(), SIGINT); }));
  agent.send_signal(SIGINT);
  // exec ends with status 1 when it is aborted.
  EXPECT_EQ(agent.wait(), 1);
  EXPECT_EQ(agent.err(), "Error: Aborted\n");
  // The first event is the debug dump of the configuration and the last is the error line.
  const auto events = home.log();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().level, "DEBUG");
  EXPECT_EQ(events.front().target, "vekdaridudazudividuzav::service");
  EXPECT_TRUE(events.front().message.starts_with("Config {\n    version: \"1\",\n    agent: AgentConfig {\n"))
      << events.front().message;
  // The dump's members are indented on their own lines, each by four more spaces in the file.
  EXPECT_TRUE(contains(read_file(home.log_file()),
                       "service: Config {\n        version: \"1\",\n        agent: AgentConfig {\n"
                       "            broker_host: \"127.0.0.1\",\n"));
  EXPECT_EQ(events.back().level, "ERROR");
  EXPECT_EQ(events.back().target, "vekdaridudazudividuzav");
  EXPECT_EQ(events.back().message, "Agent returned error: Aborted");
}

// The agent placed as installed: bin/vek-agent with conf/agent.conf beside it.
std::string install_executable(const AgentHome& home) {
  const auto installed = home.folder() / "bin" / "vek-agent";
  std::filesystem::create_directories(installed.parent_path());
  std::error_code not_linked;
  // The overload that takes an error_code reports failure instead of throwing, and a copy is made
  // whenever the hard link cannot be created.
  std::filesystem::create_hard_link(kExecutable, installed, not_linked);
  if (not_linked) std::filesystem::copy_file(kExecutable, installed);
  return installed.string();
}

TEST(Executable, AsServiceItReportsRunningAndStoppedAroundAStop) {
  const AgentHome home;
  NotifyListener service_manager(home.folder() / "notify");
  auto environment = home.environment();
  // Pointing NOTIFY_SOCKET at the listener is what makes the agent send its READY=1 and STOPPING=1
  // reports.
  environment["NOTIFY_SOCKET"] = service_manager.path();
  ChildProcess agent({install_executable(home), "start"}, environment);
  // Waits until the first report arrives, which must be READY=1 alone.
  ASSERT_TRUE(eventually([&] { return !service_manager.messages().empty(); }));
  EXPECT_EQ(service_manager.messages(), std::vector<std::string>{"READY=1"});
  // The stopped report waits in its send while the queue is full: everything the service does
  // before it is done, the log's last line written out included, and nothing after it.
  service_manager.fill_queue();
  // SIGTERM asks the service to stop.
  agent.send_signal(SIGTERM);
  // This runs while the stopped report is still held in its send, so finding the final error line
  // here proves the log was written before the stop was reported.
  EXPECT_TRUE(eventually([&] {
    if (!std::filesystem::exists(home.log_file())) return false;
    const auto events = home.log();
    return !events.empty() && events.back().message == "Agent returned error: Aborted";
  })) << "the log's last line is not written out before the service reports itself stopped";
  // Waits until the stopped report arrives as the second message.
  ASSERT_TRUE(eventually([&] { return service_manager.messages().size() == 2; }));
  // As a service, an aborted run exits with 0 and writes nothing to standard error, unlike exec,
  // which exits with 1.
  EXPECT_EQ(agent.wait(), 0);
  EXPECT_EQ(agent.err(), "");
  EXPECT_EQ(service_manager.messages(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));

  const auto events = home.log();
  // The guard's drop must be logged exactly once, at INFO level, under the guard's own target.
  const auto is_guard_event = [](const LogEvent& event) { return contains(event.message, "WindowsServiceGuard"); };
  const auto guard_event = std::find_if(events.begin(), events.end(), is_guard_event);
  ASSERT_NE(guard_event, events.end());
  EXPECT_EQ(guard_event->level, "INFO");
  EXPECT_EQ(guard_event->target, "vekdaridudazudividuzav::service::windows_service_guard");
  EXPECT_EQ(guard_event->message, "dropping WindowsServiceGuard");
  EXPECT_EQ(std::count_if(events.begin(), events.end(), is_guard_event), 1);  // constructed before the log was open
  // A distance of 2 makes the guard event the second to last, so only the final error line follows
  // it.
  ASSERT_EQ(events.end() - guard_event, 2);
  EXPECT_EQ(events.back().message, "Agent returned error: Aborted");
}

// systemd marks the unit failed by the status: the configuration's code.
TEST(Executable, AsServiceAFailedStartIsReportedStoppedAndEndsWithItsCode) {
  const AgentHome home;
  // A configuration that is not TOML at all makes the start fail.
  write_file(home.config_file(), "not toml at all");
  NotifyListener service_manager(home.folder() / "notify");
  auto environment = home.environment();
  environment["NOTIFY_SOCKET"] = service_manager.path();
  const auto finished = run_to_end({install_executable(home), "start"}, environment);
  // The failed start exits with 2, where exec's configuration failure in
  // ExecThatCannotStartSaysWhyTwice exits with 1.
  EXPECT_EQ(finished.status, 2);
  EXPECT_TRUE(finished.err.starts_with("Error loading the agent service configuration: Configuration Error: "))
      << finished.err;
  // READY=1 is still sent before STOPPING=1 even when the start fails.
  EXPECT_EQ(service_manager.messages(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
}

TEST(Executable, InstallStopAndUninstallGoThroughSystemctl) {
  const FakeSystemctl systemctl;
  const AgentHome home;
  auto environment = home.environment();
  // Adds the fake's PATH, scenario folder and unit folder to the home's variables.
  environment.merge(systemctl.environment());

  const auto installed = run_to_end({kExecutable, "install"}, environment);
  EXPECT_EQ(installed.status, 0) << installed.err;
  const std::string unit = read_file(systemctl.unit_file());
  EXPECT_TRUE(contains(unit, "\nType=notify\n")) << unit;
  // ExecStart names the canonical path of the executable followed by start.
  EXPECT_TRUE(contains(unit, "\nExecStart=" + std::filesystem::canonical(kExecutable).string() + " start\n")) << unit;

  // stop first reads ActiveState through show, and the answer "active" lets it go on to the
  // non-blocking stop.
  systemctl.answer("show", "active\n");
  EXPECT_EQ(run_to_end({kExecutable, "stop"}, environment).status, 0);
  EXPECT_EQ(run_to_end({kExecutable, "uninstall"}, environment).status, 0);
  // uninstall removes the unit file.
  EXPECT_FALSE(std::filesystem::exists(systemctl.unit_file()));

  const std::string unit_name = "VekDaridudAzudiviDuzavService.service";
  // The calls are recorded in order: install reloads and then enables, stop checks the state and
  // then stops, and uninstall disables and then reloads.
  EXPECT_EQ(systemctl.calls(), (std::vector<std::string>{
                                   "daemon-reload --no-ask-password",
                                   "enable --no-ask-password " + unit_name,
                                   "show --property=ActiveState --value " + unit_name,
                                   "stop --no-block --no-ask-password " + unit_name,
                                   "disable --no-ask-password " + unit_name,
                                   "daemon-reload --no-ask-password",
                               }));
}

}  // namespace
}  // namespace vekagent::testing
