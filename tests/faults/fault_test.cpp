// Faults around the built agent: `vek-agent` against the development broker and the stand-in
// tool, with the broker killed and started again under it or gone silent, a tool that is slow
// or hangs (alone or with a helper of its own), stops at random moments, frames that hold no
// request, and a log folder that goes away. After each,
// no secret may be in the agent's log or output and no child of the agent may be left. Under
// AddressSanitizer the agent's resident size is no measure of leaks (freed memory is kept in
// quarantine): the memory checks are left out there, LeakSanitizer does their work.
//
// Each repeated fault has a quick count for the suite (none for the silent broker, which waits
// out the agent's silence limit of a minute each time); scripts/fault-tests.sh sets the long
// counts through the environment and collects the "figures" lines the tests print.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_machine.h"
#include "command/execute.h"
#include "connector/default_software_statement.h"
#include "dev_broker_run.h"
#include "notify_listener.h"
#include "own_children.h"
#include "sanitizers.h"
#include "temp_dir.h"
#include "text_between.h"

namespace vekagent::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// The configured broker_reconnection_interval and a second: what a reconnection should take, as
// the figures show it. The test itself only guards against a pause far beyond the interval (a
// new broker's start alone can take seconds on a busy machine).
constexpr double kReconnectTargetSeconds = 1.0 + 1.0;
constexpr double kReconnectGuardSeconds = 30.0;
// How long a test waits for what the agent does, on a machine that may be busy with builds
// (the waits add the allowance of an instrumented build).
constexpr std::chrono::seconds kPatience{60};

// A repetition count: the suite's quick one unless the environment variable gives another.
int count_from(const char* variable, int quick) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::max(1, std::atoi(value)) : quick;
}

// The figures of a run, on a line of their own for scripts/fault-tests.sh.
void report_figures(std::string_view figures) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::cout << "figures of " << test->name() << ": " << figures << std::endl;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string command_line(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// The agent's running children that are the tool with the subcommand.
std::vector<int> tool_runs(pid_t agent, std::string_view subcommand) {
  std::vector<int> found;
  for (const OwnChild& child : children_of(agent)) {
    if (child.name == "vek" && child.state != 'Z' && command_line(child.pid).find(subcommand) != std::string::npos) {
      found.push_back(child.pid);
    }
  }
  return found;
}

// What the agent's children would leave running once the agent has ended: this process adopts
// orphans (see adopt_orphans), so any child of it that is no broker is one. A child that has
// ended and waits to be reaped here is gone already: a process killed with its group as the agent
// ended comes to this process to be reaped.
std::vector<OwnChild> left_behind() {
  std::vector<OwnChild> found = own_children();
  std::erase_if(found, [](const OwnChild& child) { return child.name == "dev-broker" || child.state == 'Z'; });
  return found;
}

std::string names(const std::vector<OwnChild>& children) {
  std::string text;
  for (const OwnChild& child : children) text += fmt::format("{} {} ({}); ", child.pid, child.name, child.state);
  return text;
}

// The failures the running test has had so far.
int failures() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// The number that follows the first `before` in the text (std::regex would overflow its stack
// on a long broker output).
std::optional<double> number_after(const std::string& text, std::string_view before) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stod(text.substr(at + before.size(), 32));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the brokers show of each secret and token they issued: the first group of its UUID,
// "and secret xxxxxxxx…", "token xxxxxxxx… issued".
std::vector<std::string> issued_secrets(const std::string& broker_output) {
  std::vector<std::string> found;
  for (const std::string_view before : {"and secret ", "token "}) {
    for (size_t at = broker_output.find(before); at != std::string::npos;
         at = broker_output.find(before, at + before.size())) {
      const std::string group = broker_output.substr(at + before.size(), 8);
      const bool shortened = broker_output.compare(at + before.size() + 8, 3, "…") == 0;
      if (shortened && group.find_first_not_of("0123456789abcdef") == std::string::npos) found.push_back(group);
    }
  }
  return found;
}

// Exchanges the two paths in one step; false (with the reason as a test failure) when it fails.
bool swap_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  ADD_FAILURE() << "cannot exchange " << a << " and " << b << ": " << std::strerror(errno);
  return false;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One machine with the agent on it and the brokers that come and go beside it. Whatever the
// test did, at its end no secret may be in the agent's log or output, and nothing the agent
// started may still run.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    // Children the agent leaves behind become this process's children, not init's.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  void TearDown() override {
    for (auto& broker : brokers_) broker_outputs_ += broker->out();
    brokers_.clear();
    if (agent_) {
      // The test ended before it stopped the agent: what the agent leaves now proves nothing.
      agent_->send_signal(SIGKILL);
      agent_->wait();
      agent_.reset();
      end_left_behind();
    }
    expect_no_secret();
  }

  // Kills and reaps the agent's children that this process adopted, those that ended included.
  static void end_left_behind() {
    for (const OwnChild& child : own_children()) {
      if (child.name == "dev-broker") continue;
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
    }
  }

  DevBrokerRun& start_broker(std::string_view script, uint16_t port = 0) {
    brokers_.push_back(std::make_unique<DevBrokerRun>(broker_folder_, script, port));
    return *brokers_.back();
  }

  // Kills the broker, as a crash would, keeping what it showed.
  void kill_broker(DevBrokerRun& broker) {
    broker.kill();
    broker_outputs_ += broker.out();
    std::erase_if(brokers_, [&](const auto& kept) { return kept.get() == &broker; });
  }

  ChildProcess& start_agent() {
    agent_ = machine_.start_agent();
    return *agent_;
  }

  // Stops the agent with the signal and checks that it ended cleanly: the exit status of a
  // stop, its log written out to the stop's last line, nothing of it left. A signal that comes
  // before the agent watches for it may end the process, but only before the log was opened.
  // Returns whether that is how it ended.
  bool expect_clean_stop(int signal, int stopped_status) {
    ChildProcess& agent = *agent_;
    agent.send_signal(signal);
    const int status = agent.wait();
    const std::string output = agent.out() + agent.err();
    agent_output_ += output;
    agent_.reset();
    EXPECT_TRUE(left_behind().empty()) << "left behind: " << names(left_behind());
    end_left_behind();
    if (status == 128 + signal) {
      EXPECT_EQ(machine_.whole_log(), "") << "ended by the signal after the log was opened";
      return true;
    }
    EXPECT_EQ(status, stopped_status) << output;
    if (signal == SIGINT) {
      EXPECT_THAT(output, EndsWith("Error: Aborted\n"));
    }
    const auto lines = machine_.log();
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
      EXPECT_EQ(lines.back().level, "ERROR");
      EXPECT_EQ(lines.back().message, "Agent returned error: Aborted");
    }
    return false;
  }

  // No client secret, token or software statement in the agent's log or output. The brokers
  // show only the first group of each secret and token they issued (a UUID's, "xxxxxxxx…");
  // in the log it would be followed by the dash of the next group.
  void expect_no_secret() {
    const std::string log = earlier_logs_ + machine_.whole_log() + agent_output_;
    if (const auto credentials = machine_.credentials()) {
      EXPECT_THAT(log, Not(HasSubstr(credentials->client_secret)));
    }
    const std::vector<std::string> secrets = issued_secrets(broker_outputs_);
    for (const std::string& secret : secrets) {
      EXPECT_THAT(log, Not(HasSubstr(secret + "-")));
    }
    EXPECT_THAT(log, Not(HasSubstr(std::string(connector::default_software_statement().substr(0, 24)))));
    if (!secrets.empty()) {
      EXPECT_FALSE(log.empty());
    }
  }

  AgentMachine machine_;
  TempDir broker_folder_;
  std::vector<std::unique_ptr<DevBrokerRun>> brokers_;
  std::unique_ptr<ChildProcess> agent_;
  std::string broker_outputs_;
  std::string agent_output_;
  std::string earlier_logs_;  // of runs whose log folder was emptied since
};

// The broker dies with a request in flight (its tool hangs, so the request is still running)
// and comes back on the same port, over and over; it knows the agent no more, so the agent
// registers again each time. The agent reconnects each time by itself (the figures show how
// soon), drops the request in flight with its tool, answers the requests of the new broker,
// and its memory stays flat.
TEST_F(Faults, TheBrokerKilledAndStartedAgainWithARequestInFlight) {
  const int restarts = count_from("VEK_FAULT_BROKER_RESTARTS", 3);
  machine_.set_tool_delays(R"({"get-screenshot": "hang"})");
  uint16_t port = 0;
  int answered = 0;
  int lost = 0;
  int children_left = 0;
  std::vector<double> reconnect_seconds;
  std::optional<long> memory_before;
  std::optional<long> memory_after;
  Clock::time_point killed;
  for (int cycle = 0; cycle <= restarts; ++cycle) {
    DevBrokerRun& broker = start_broker(fmt::format(R"(wait-connected timeout=60
create r{0} alice
expect-response success timeout=60
screenshot r{0} max-width=64 max-height=48
expect-response success timeout=60
)",
                                                    cycle),
                                        port);
    if (cycle == 0) {
      port = broker.port();
      // Reports at the default interval: while the agent builds one it reads nothing, and with
      // frequent reports on a busy machine it would notice the dead broker late.
      machine_.configure(port, broker.ca_file(), {.update_interval = 30});
      start_agent();
    }
    ASSERT_TRUE(broker.shows("connection accepted", kPatience)) << "cycle " << cycle;
    if (cycle > 0) reconnect_seconds.push_back(seconds_since(killed));
    ASSERT_TRUE(broker.shows("answered create request-1", kPatience)) << "cycle " << cycle;
    ++answered;
    ASSERT_TRUE(eventually([&] { return !tool_runs(agent_->pid(), "get-screenshot").empty(); }, kPatience))
        << "cycle " << cycle;
    const std::vector<int> in_flight = tool_runs(agent_->pid(), "get-screenshot");
    ASSERT_TRUE(agent_->running()) << "cycle " << cycle;
    // The first cycle warms the agent up: its memory is taken after it.
    if (cycle == 1) memory_before = resident_kib(agent_->pid());
    if (cycle == restarts) memory_after = resident_kib(agent_->pid());
    if (cycle == restarts) break;

    killed = Clock::now();
    kill_broker(broker);
    ++lost;
    // The dropped request's tool is killed with it.
    if (!eventually([&] { return tool_runs(agent_->pid(), "get-screenshot").empty(); }, kPatience)) ++children_left;
  }
  ASSERT_TRUE(agent_->running());
  for (const double seconds : reconnect_seconds) {
    EXPECT_LE(seconds, kReconnectGuardSeconds);
  }
  EXPECT_EQ(children_left, 0);
  ASSERT_TRUE(memory_before && memory_after);
  // Flat: what a few requests and one connection more may hold, not a leak per restart.
  if (!kAddressSanitizer) {
    EXPECT_LE(*memory_after - *memory_before, 4096) << "KiB";
  }

  expect_clean_stop(SIGINT, 1);
  report_figures(fmt::format(
      "broker restarts {}, reconnects {}, time to reconnect max {:.2f} s median {:.2f} s (target {:.1f} s), "
      "requests answered {}, lost {} (in flight at a kill), memory before {} KiB after {} KiB, children left {}",
      restarts, reconnect_seconds.size(), *std::max_element(reconnect_seconds.begin(), reconnect_seconds.end()),
      median(reconnect_seconds), kReconnectTargetSeconds, answered, lost, *memory_before, *memory_after,
      children_left));
}

// The broker stops reading and writing the agent's connection without closing it, as behind a
// dropped route, over and over. The agent notices at its silence limit (60 s, which the
// executable keeps: the suite skips this test, scripts/fault-tests.sh runs it, and tests/agent
// checks the same with a short limit), connects again and answers the next request.
TEST_F(Faults, TheBrokerGoesSilent) {
  const int silences = count_from("VEK_FAULT_SILENCES", 0);
  if (silences == 0) GTEST_SKIP() << "takes a minute a silence; VEK_FAULT_SILENCES sets how many";
  constexpr std::string_view kTimedOut =
      "Connection closed by broker with error: The socket was closed due to a timeout";
  constexpr std::chrono::seconds kNoticeLimit{120};
  std::string script = "wait-connected timeout=60\ncreate q0 alice\nexpect-response success timeout=60\n";
  for (int silence = 1; silence <= silences; ++silence) {
    script += fmt::format("silence\nwait-connected timeout={}\ncreate q{} alice\nexpect-response success timeout=60\n",
                          kNoticeLimit.count(), silence);
  }
  DevBrokerRun& broker = start_broker(script);
  machine_.configure(broker.port(), broker.ca_file(), {.log_level = "debug"});
  start_agent();
  ASSERT_TRUE(broker.shows("answered create request-1", kPatience));
  std::vector<double> notice_seconds;
  std::vector<double> reconnect_seconds;
  for (int silence = 1; silence <= silences; ++silence) {
    SCOPED_TRACE(fmt::format("silence {}", silence));
    ASSERT_TRUE(broker.shows(fmt::format("silenced agent #{}:", silence), kPatience));
    const auto silenced = Clock::now();
    ASSERT_TRUE(eventually([&] { return occurrences(machine_.whole_log(), kTimedOut) >= silence; }, kNoticeLimit));
    notice_seconds.push_back(seconds_since(silenced));
    ASSERT_TRUE(broker.shows(fmt::format("agent #{}: connection accepted", silence + 1), kPatience));
    reconnect_seconds.push_back(seconds_since(silenced));
    ASSERT_TRUE(broker.shows(fmt::format("answered create request-{}", silence + 1), kPatience));
  }
  EXPECT_EQ(broker.wait(), 0);
  ASSERT_TRUE(agent_->running());
  // Each silence ended one session, by the silence limit, and nothing else ended one.
  EXPECT_EQ(occurrences(machine_.whole_log(), kTimedOut), silences);
  EXPECT_THAT(broker.out(), Not(HasSubstr(fmt::format("agent #{} connected", silences + 2))));
  expect_clean_stop(SIGINT, 1);
  report_figures(fmt::format("silences {}, noticed after max {:.2f} s median {:.2f} s (silence limit 60 s from the "
                             "last frame received), connected again after max {:.2f} s median {:.2f} s of silence, "
                             "requests answered on the next connection {}",
                             silences, *std::max_element(notice_seconds.begin(), notice_seconds.end()),
                             median(notice_seconds),
                             *std::max_element(reconnect_seconds.begin(), reconnect_seconds.end()),
                             median(reconnect_seconds), silences));
}

// A slow tool makes its request wait, a hanging one is ended by the command runner's limit and
// answered with an error; meanwhile the agent goes on reporting, and no tool is left running.
TEST_F(Faults, ASlowAndAHangingTool) {
  machine_.set_tool_delays(R"({"create-session": 2, "get-screenshot": "hang"})");
  DevBrokerRun& broker = start_broker(R"(wait-connected timeout=60
create s1 alice
expect-response success timeout=60
screenshot s1
expect-response failure timeout=60
)");
  // Reports more often than the hanging tool's 5 s, so that one comes while it hangs.
  machine_.configure(broker.port(), broker.ca_file(), {.update_interval = 3});
  start_agent();
  EXPECT_EQ(broker.wait(), 0);
  const std::string out = broker.out();
  const auto created_after = number_after(out, "answered create request-1 of session s1 after ");
  ASSERT_TRUE(created_after);
  EXPECT_GE(*created_after, 2.0);
  const auto screenshot_after = number_after(out, "answered screenshot request-2 of session s1 after ");
  ASSERT_TRUE(screenshot_after);
  EXPECT_GE(*screenshot_after, 5.0);
  const size_t sent = out.find("sent request-2");
  EXPECT_LT(out.find("agent #1 report: ", sent), out.find("answered screenshot request-2"))
      << "no report while the tool hung";
  EXPECT_TRUE(tool_runs(agent_->pid(), "get-screenshot").empty());
  expect_clean_stop(SIGINT, 1);
}

// The tool starts a helper of its own (a grandchild of the agent, in the tool's process group,
// holding the tool's output) and hangs, over and over. At the command runner's limit the agent
// ends the tool and the helper with it (the figures show how soon), answers with an error, and
// leaves nothing behind.
TEST_F(Faults, AHangingToolWithAHelper) {
  const int runs = count_from("VEK_FAULT_HELPER_RUNS", 1);
  machine_.set_tool_delays(R"({"get-screenshot": "hang-with-helper"})");
  std::string script = "wait-connected timeout=60\ncreate h1 alice\nexpect-response success timeout=60\n";
  for (int run = 0; run < runs; ++run) script += "screenshot h1\nexpect-response failure timeout=60\n";
  DevBrokerRun& broker = start_broker(script);
  machine_.configure(broker.port(), broker.ca_file());
  start_agent();
  // "TOOL-PID HELPER-PID" a line, as the stand-in writes them; none before the first.
  struct Started {
    int tool;
    int helper;
  };
  const auto started_helpers = [&] {
    std::vector<Started> pids;
    std::ifstream lines(machine_.path() / "vek-state" / "helpers");
    for (Started pid{}; lines >> pid.tool >> pid.helper;) pids.push_back(pid);
    return pids;
  };
  const auto ended = [](int pid) {
    const auto status = process_status(pid);
    return !status || status->state == 'Z';
  };
  std::vector<double> gone_after;
  for (size_t run = 0; run < static_cast<size_t>(runs); ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    ASSERT_TRUE(eventually([&] { return started_helpers().size() > run; }, kPatience));
    // Plain names, not a structured binding: clang 14 cannot capture one in the lambdas below.
    const Started started = started_helpers()[run];
    const int tool = started.tool;
    const int helper = started.helper;
    // The agent keeps its tool until the tool's output ends, which the helper holds off.
    const auto tool_status = process_status(tool);
    ASSERT_TRUE(tool_status);
    EXPECT_EQ(tool_status->parent, agent_->pid());
    const double limit = tool_status->started + static_cast<double>(command::kTimeLimit.count());
    ASSERT_TRUE(eventually([&] { return ended(helper); }, kPatience));
    gone_after.push_back(seconds_since_boot() - limit);
    EXPECT_TRUE(eventually([&] { return !process_status(tool); }, kPatience)) << "the agent did not reap its tool";
    // The dead helper became this process's child with its parent's end: reaped here, it is
    // not counted as left behind.
    EXPECT_TRUE(eventually([&] { return ::waitpid(helper, nullptr, WNOHANG) == helper || !process_status(helper); }));
  }
  EXPECT_EQ(broker.wait(), 0);
  ASSERT_TRUE(agent_->running());
  expect_clean_stop(SIGINT, 1);
  report_figures(fmt::format("tool runs with a helper past the {} s limit {}, helper gone after the limit max {:.2f} s "
                             "median {:.2f} s, answered with an error {}",
                             command::kTimeLimit.count(), runs,
                             *std::max_element(gone_after.begin(), gone_after.end()), median(gone_after),
                             occurrences(broker.out(), "answered screenshot request-")));
}

// SIGINT stops `exec`, SIGTERM the service; either comes at a random moment from the start
// through a session busy with requests whose tool runs are slow. Each time the agent ends
// cleanly with its log written out and no child left.
TEST_F(Faults, StopsAtRandomMoments) {
  const int runs = count_from("VEK_FAULT_STOPS", 4);
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(0, 3000);
  machine_.set_tool_delays(R"({"create-session": 0.4, "get-screenshot": 0.4, "close-session": 0.4})");
  std::string busy = "wait-connected timeout=60\n";
  for (int i = 0; i < 8; ++i) busy += fmt::format("create b{0} alice\nscreenshot b{0}\nclose b{0}\n", i);
  busy += "wait-report timeout=30\nwait-report timeout=30\nwait-report timeout=30\n";
  std::vector<int> delays;
  int stopped_cleanly = 0;
  int before_watching = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(fmt::format("run {} of seed {}", run, seed));
    const bool service = run % 2 == 1;
    DevBrokerRun& broker = start_broker(busy);
    // Reports back to back keep the session busiest.
    machine_.configure(broker.port(), broker.ca_file(), {.update_interval = 1});
    earlier_logs_ += machine_.whole_log();
    std::filesystem::remove_all(machine_.log_folder());
    std::filesystem::create_directories(machine_.log_folder());
    std::optional<NotifyListener> service_manager;
    if (service) {
      service_manager.emplace(machine_.path() / fmt::format("notify-{}", run));
      agent_ = machine_.start_service(service_manager->path());
    } else {
      start_agent();
    }
    delays.push_back(delay_ms(random));
    std::this_thread::sleep_for(std::chrono::milliseconds(delays.back()));
    const int failures_before = failures();
    if (expect_clean_stop(service ? SIGTERM : SIGINT, service ? 0 : 1)) ++before_watching;
    if (failures() == failures_before) ++stopped_cleanly;
    kill_broker(broker);
  }
  std::sort(delays.begin(), delays.end());
  report_figures(fmt::format("stops {} (SIGINT to exec, SIGTERM to the service, alternating), after 0 to 3 s "
                             "(earliest {} ms, latest {} ms, seed {}), ended cleanly {} (of them {} by the signal before the "
                             "log was opened), children left {}",
                             runs, delays.front(), delays.back(), seed, stopped_cleanly, before_watching,
                             left_behind().size()));
}

// Frames that hold no request, some of them large or nested deep, cost the agent nothing: it
// stays connected on the same session, answers the next good request, and its memory does not
// grow with them.
TEST_F(Faults, FramesThatHoldNoRequest) {
  const int frames = count_from("VEK_FAULT_FRAMES", 300);
  DevBrokerRun& broker = start_broker(fmt::format(R"(wait-connected timeout=60
create warm alice
expect-response success timeout=60
garbage {}
create g1 alice
expect-response success timeout=120
)",
                                                  frames));
  // Reports at the default interval: the loop reads no frame while it builds one.
  machine_.configure(broker.port(), broker.ca_file(), {.update_interval = 30, .log_level = "info"});
  start_agent();
  ASSERT_TRUE(broker.shows("answered create request-1", kPatience));
  const auto memory_before = resident_kib(agent_->pid());
  EXPECT_EQ(broker.wait(), 0);
  ASSERT_TRUE(agent_->running());
  const auto memory_after = resident_kib(agent_->pid());
  const std::string out = broker.out();
  EXPECT_THAT(out, HasSubstr("answered create request-2 of session g1"));
  EXPECT_THAT(out, Not(HasSubstr("agent #2")));  // the session lasted through all of them
  ASSERT_TRUE(memory_before && memory_after);
  if (!kAddressSanitizer) {
    EXPECT_LE(*memory_after - *memory_before, 8192) << "KiB";
  }
  expect_clean_stop(SIGINT, 1);
  const auto bytes = number_after(out, fmt::format("sent {} frames (", frames));
  ASSERT_TRUE(bytes);
  report_figures(fmt::format("frames {} ({:.0f} bytes), next request answered, reconnects 0, memory before {} KiB "
                             "after {} KiB",
                             frames, *bytes, *memory_before, *memory_after));
}

// The log folder is replaced by a file while the agent runs (a folder that denies writing stops
// no one running as root). The agent goes on answering, says on standard error that it cannot
// write its log, and writes it again once the folder is back.
TEST_F(Faults, TheLogFolderGoesAway) {
  DevBrokerRun& first = start_broker("wait-connected timeout=60\n");
  const uint16_t port = first.port();
  // A small size limit: the log starts a new file often, and the first one after the folder
  // went away finds it gone.
  machine_.configure(port, first.ca_file(), {.log_extra = "max_size = 4096\n"});
  start_agent();
  ASSERT_EQ(first.wait(), 0);
  const std::filesystem::path folder = machine_.log_folder();
  const std::filesystem::path away = machine_.path() / "log-away";
  // The folder and the file trade places at once: a rotation in between two steps would find
  // no folder at all and say so instead.
  write_file(away, "not a folder");
  ASSERT_TRUE(swap_paths(folder, away));

  DevBrokerRun& second = start_broker(R"(wait-connected timeout=60
create u1 alice
expect-response success timeout=60
wait-report timeout=60
)",
                                      port);
  EXPECT_EQ(second.wait(), 0);
  const std::string warning =
      fmt::format("WARNING: Failed to rotate logfile {}: Not a directory (os error 20)\n", (folder / "agent.log").string());
  EXPECT_TRUE(eventually([&] { return agent_->err().find(warning) != std::string::npos; }, kPatience))
      << agent_->err();
  ASSERT_TRUE(agent_->running());

  ASSERT_TRUE(swap_paths(folder, away));
  std::filesystem::remove(away);
  DevBrokerRun& third = start_broker(R"(wait-connected timeout=60
create u2 alice
expect-response success timeout=60
)",
                                     port);
  EXPECT_EQ(third.wait(), 0);
  EXPECT_TRUE(eventually(
      [&] { return machine_.whole_log().find("\"sessionId\":\"u2\"") != std::string::npos; }, kPatience));
  expect_clean_stop(SIGINT, 1);
  // Said once: a line that finds no log file is lost without a word.
  const size_t said = agent_output_.find("WARNING: Failed to");
  EXPECT_TRUE(said != std::string::npos && said == agent_output_.rfind("WARNING: Failed to")) << agent_output_;
}

}  // namespace
}  // namespace vekagent::testing
