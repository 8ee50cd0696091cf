// The built vek-agent connected to the loopback broker, with a display-server tool that
// answers at once: the agent's own time per request beside a bare run of the same tool,
// 1,000 screenshot requests sent at once, and the agent's resident memory; requests sent at a
// steady rate while every report outlasts its interval; and how soon the agent notices a broker
// that has gone silent and connects again.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "temp_dir.h"
#include "test_broker.h"
#include "test_certificates.h"
#include "text_between.h"

extern char** environ;

namespace {

using vekagent::testing::ChildProcess;
using vekagent::testing::EnvironmentChanges;
using vekagent::testing::TempDir;
using vekagent::testing::TestBroker;
using vekagent::testing::occurrences;
using vekagent::testing::text_between;
using Clock = std::chrono::steady_clock;

// The tool answers each command the agent runs from a fixed text, as soon as the shell starts;
// `list-sessions`, which every report runs, after the shell command `list_sessions_wait`.
std::string fake_tool(std::string_view list_sessions_wait = "") {
  return R"(#!/bin/sh
case "$1" in
  version) echo '{"major": 2023, "minor": 1, "revision": 16388}' ;;
  list-endpoints) echo '{"endpoints": [{"port": 8443, "web-url-path": "/", "protocol": "http", "address": "0.0.0.0"}]}' ;;
  list-sessions) )" + std::string(list_sessions_wait) + R"( echo '[]' ;;
  get-screenshot) echo '{"width": 1, "height": 1, "format": "png", "base64": "iVBORw0KGgo="}' ;;
esac
)";
}

constexpr auto kReadLimit = std::chrono::seconds(30);

std::string screenshot_request(int number) {
  return fmt::format(
      R"({{"getScreenshotRequest":{{"requestId":"r{}","sessionId":"s1","format":"png","maxHeight":1,"maxWidth":1}}}})",
      number);
}

// The resident set of a process in kB: all of it; the part that is its own memory rather
// than pages of the executable and libraries, which it shares with every process mapping them;
// those file pages; and the proportional share (each shared page divided among its mappers).
struct Resident {
  long total_kb = -1;
  long anonymous_kb = -1;
  long file_kb = -1;
  long proportional_kb = -1;
  long threads = -1;
};

long field_kb(const std::string& line, std::string_view name) {
  return line.starts_with(name) ? std::stol(line.substr(name.size())) : -1;
}

void read_fields(const std::string& path, std::initializer_list<std::pair<std::string_view, long*>> fields) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    for (const auto& [name, value] : fields) {
      if (const long kb = field_kb(line, name); kb >= 0) *value = kb;
    }
  }
}

// With VEK_BENCH_SMAPS set to a folder, the agent's mappings at each measurement are kept
// there as <moment>.smaps, to see which library or region the pages belong to.
Resident resident(pid_t pid, std::string_view moment) {
  Resident found;
  const std::string process = "/proc/" + std::to_string(pid);
  read_fields(process + "/status",
              {{"VmRSS:", &found.total_kb}, {"RssAnon:", &found.anonymous_kb}, {"RssFile:", &found.file_kb},
                                       {"Threads:", &found.threads}});
  read_fields(process + "/smaps_rollup", {{"Pss:", &found.proportional_kb}});
  if (const char* folder = std::getenv("VEK_BENCH_SMAPS")) {
    std::ofstream(fmt::format("{}/{}.smaps", folder, moment)) << std::ifstream(process + "/smaps").rdbuf();
  }
  return found;
}

// The processor time the process has used so far, user and system, in microseconds (at the
// clock tick's resolution, so only differences over many requests mean much).
double cpu_us(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) user = std::stoull(field);
    if (number == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What an agent is set up with.
struct Setup {
  std::string tool = fake_tool();
  std::string agent_settings = "";  // more lines of the configuration's [agent] table
};

// The agent, its folders and the broker it talks to, once its first report has come.
class ConnectedAgent {
 public:
  explicit ConnectedAgent(const Setup& setup = {}) {
    const auto tool = folder_ / "vek";
    write(tool, setup.tool);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    write(folder_ / "ca.pem", vekagent::testing::test_certificates().ca_certificate);
    std::filesystem::create_directories(folder_ / "log");
    std::filesystem::create_directories(folder_ / "home");
    write(folder_ / "agent.conf",
          fmt::format("version = \"1\"\n[agent]\nbroker_host = \"127.0.0.1\"\nbroker_port = {}\nca_file = \"{}\"\n"
                      "vek_root = \"{}\"\ntags_folder = \"{}\"\n{}[log]\ndirectory = \"{}\"\n",
                      broker_.port(), (folder_ / "ca.pem").string(), tool.string(), (folder_ / "tags").string(),
                      setup.agent_settings, (folder_ / "log").string()));
    broker_.reply("/agent/register-client",
                  {200, R"({"client_id":"bench","client_secret":"secret","client_id_issued_at":"0"})"});
    accept_next_connection();

    const std::string home = (folder_ / "home").string();
    const EnvironmentChanges environment{{"HOME", home}, {"XDG_DATA_HOME", home + "/data"},
                                         {"http_proxy", std::nullopt}, {"https_proxy", std::nullopt},
                                         {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
                                         {"ALL_PROXY", std::nullopt}};
    // VEK_BENCH_AGENT names another build of the agent, to measure two side by side.
    const char* other = std::getenv("VEK_BENCH_AGENT");
    agent_.emplace(std::vector<std::string>{other != nullptr ? other : VEK_AGENT_EXECUTABLE, "exec", "--config", (folder_ / "agent.conf").string()},
                   environment);
    peer_ = broker_.next_websocket(kReadLimit);
    if (!peer_) throw std::runtime_error("the agent did not connect: " + agent_->err());
    if (!peer_->read(kReadLimit)) throw std::runtime_error("no connection request");
    peer_->send_text(R"({"connectionResponse":{"connectionAccepted":true}})");
    if (!next_response("sessionsUpdateRequest")) throw std::runtime_error("no first report");
    // Whatever the first report started has settled.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idle_ = resident(agent_->pid(), "idle");
  }

  ~ConnectedAgent() {
    agent_->send_signal(SIGINT);
    agent_->wait();
  }

  // The next message of the agent whose member is `kind`; reports in between are passed over.
  std::optional<std::string> next_response(std::string_view kind) {
    const std::string start = fmt::format(R"({{"{}")", kind);
    while (auto message = peer_->read(kReadLimit)) {
      if (message->payload.starts_with(start)) return std::move(message->payload);
    }
    return std::nullopt;
  }

  // Queues what the agent's next connection asks the broker for: a token and the upgrade.
  void accept_next_connection() {
    broker_.reply("/agent/token", {200, R"({"access_token":"token","token_type":"bearer","expires_in":3600})"});
    broker_.reply("/agent/messages", TestBroker::accept_upgrade());
  }

  TestBroker& broker() { return broker_; }
  TestBroker::WebSocketPeer& peer() { return *peer_; }
  pid_t pid() const { return agent_->pid(); }
  Resident idle() const { return idle_; }
  std::filesystem::path tool() const { return folder_ / "vek"; }
  std::filesystem::path log_file() const { return folder_ / "log" / "agent.log"; }

 private:
  static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

  TempDir folder_;
  TestBroker broker_;
  std::optional<ChildProcess> agent_;
  std::shared_ptr<TestBroker::WebSocketPeer> peer_;
  Resident idle_;
};

// The agent of the benchmarks that take it as it is: made once for all of them.
ConnectedAgent& connected_agent() {
  static ConnectedAgent agent;
  return agent;
}

// One run of the tool as the agent runs it: arguments, standard output read to its end
// through a pipe, the exit awaited.
bool run_tool_bare(const std::filesystem::path& tool) {
  const std::string program = tool.string();
  std::vector<std::string> arguments{program, "get-screenshot", "s1", "--max-width", "1", "--max-height", "1",
                                     "--format", "png", "--json"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buffer[4096];
  std::size_t read_bytes = 0;
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) read_bytes += static_cast<std::size_t>(got);
  close(out[0]);
  int status = 0;
  if (failed == 0) waitpid(pid, &status, 0);
  return failed == 0 && status == 0 && read_bytes > 0;
}

// Per bare run of the tool: the time it takes, and the processor time that starting and
// awaiting it costs the process that runs it.
struct BareTool {
  double us = 0;
  double cpu_us = 0;
};

double own_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

BareTool mean_bare_tool(const std::filesystem::path& tool, int runs) {
  const double cpu_before = own_cpu_us();
  const auto started = Clock::now();
  for (int i = 0; i < runs; ++i) run_tool_bare(tool);
  return {std::chrono::duration<double, std::micro>(Clock::now() - started).count() / runs,
          (own_cpu_us() - cpu_before) / runs};
}

void BM_BareFakeTool(benchmark::State& state) {
  const auto tool = connected_agent().tool();
  for (auto _ : state) {
    if (!run_tool_bare(tool)) return state.SkipWithError("the tool failed");
  }
}
BENCHMARK(BM_BareFakeTool)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Broker frame out to response in, one request at a time. beyond_tool_us is that time less a
// bare run of the same tool, measured just before: the agent's own share, with the loopback
// WebSocket both ways. agent_cpu_us is the agent process's own processor time per request,
// which a loaded machine inflates far less; cpu_beyond_spawn_us is that less what starting
// and awaiting the tool costs a bare caller.
void BM_AgentScreenshotRequest(benchmark::State& state) {
  ConnectedAgent& agent = connected_agent();
  const BareTool bare = mean_bare_tool(agent.tool(), 200);
  int number = 0;
  const double cpu_before = cpu_us(agent.pid());
  const auto started = Clock::now();
  for (auto _ : state) {
    agent.peer().send_text(screenshot_request(++number));
    if (!agent.next_response("getScreenshotResponse")) return state.SkipWithError("no response");
  }
  const double round_trip_us =
      std::chrono::duration<double, std::micro>(Clock::now() - started).count() / static_cast<double>(number);
  const double agent_cpu_us = (cpu_us(agent.pid()) - cpu_before) / number;
  state.counters["tool_us"] = bare.us;
  state.counters["beyond_tool_us"] = round_trip_us - bare.us;
  state.counters["agent_cpu_us"] = agent_cpu_us;
  state.counters["cpu_beyond_spawn_us"] = agent_cpu_us - bare.cpu_us;
}
BENCHMARK(BM_AgentScreenshotRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 1,000 requests sent at once; every one must be answered exactly once. Also the agent's
// resident memory: idle after its first report, right after the burst, and a few seconds
// later.
void BM_ThousandScreenshotsAtOnce(benchmark::State& state) {
  constexpr int kRequests = 1000;
  ConnectedAgent& agent = connected_agent();
  int lost = 0, repeated = 0;
  Resident after;
  const double cpu_before = cpu_us(agent.pid());
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) agent.peer().send_text(screenshot_request(i));
    std::map<int, int> answers;
    for (int i = 0; i < kRequests; ++i) {
      const auto response = agent.next_response("getScreenshotResponse");
      if (!response) break;
      const auto id = text_between(*response, R"("requestId":"r)", "\"");
      if (id && response->find(R"("success":true)") != std::string::npos) ++answers[std::stoi(*id)];
    }
    after = resident(agent.pid(), "after");
    state.counters["agent_cpu_us_per_request"] = (cpu_us(agent.pid()) - cpu_before) / kRequests;
    for (int i = 0; i < kRequests; ++i) {
      const int count = answers.contains(i) ? answers[i] : 0;
      lost += count == 0;
      repeated += count > 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  state.counters["lost"] = lost;
  state.counters["repeated"] = repeated;
  const Resident settled = resident(agent.pid(), "settled");
  for (const auto& [moment, measured] : {std::pair{"idle", agent.idle()}, std::pair{"after", after},
                                         std::pair{"settled", settled}}) {
    state.counters[fmt::format("{}_rss_kB", moment)] = static_cast<double>(measured.total_kb);
    state.counters[fmt::format("{}_anon_kB", moment)] = static_cast<double>(measured.anonymous_kb);
    state.counters[fmt::format("{}_file_kB", moment)] = static_cast<double>(measured.file_kb);
    state.counters[fmt::format("{}_pss_kB", moment)] = static_cast<double>(measured.proportional_kb);
    state.counters[fmt::format("{}_threads", moment)] = static_cast<double>(measured.threads);
  }
}
BENCHMARK(BM_ThousandScreenshotsAtOnce)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Screenshot requests at a steady rate, ten a second for five report periods, while every
// report takes half as long again as its interval (2 s; list-sessions waits 3 s). Per request,
// the time from its send by the broker to its response: the median and the worst, and how many
// were answered at all within 30 s of the last send.
void BM_RequestsBesideSlowReports(benchmark::State& state) {
  constexpr auto kSpacing = std::chrono::milliseconds(100);
  constexpr int kRequests = 100;
  constexpr auto kAnswerWait = std::chrono::seconds(30);
  ConnectedAgent agent({.tool = fake_tool("sleep 3;"), .agent_settings = "broker_update_interval = 2\n"});
  for (auto _ : state) {
    std::vector<Clock::time_point> sent(kRequests);
    std::vector<std::optional<Clock::time_point>> answered(kRequests);
    int reports = 0;
    const auto start = Clock::now();
    std::thread sender([&] {
      for (int i = 0; i < kRequests; ++i) {
        std::this_thread::sleep_until(start + i * kSpacing);
        sent[i] = Clock::now();
        agent.peer().send_text(screenshot_request(i));
      }
    });
    const auto give_up = start + kRequests * kSpacing + kAnswerWait;
    for (int waiting = kRequests; waiting > 0 && Clock::now() < give_up;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
      const auto message = agent.peer().read(left);
      if (!message) break;
      const auto now = Clock::now();
      if (message->payload.starts_with(R"({"sessionsUpdateRequest")")) ++reports;
      const auto id = text_between(message->payload, R"("requestId":"r)", "\"");
      if (!message->payload.starts_with(R"({"getScreenshotResponse")") || !id) continue;
      const int number = std::stoi(*id);
      if (number >= 0 && number < kRequests && !answered[number]) {
        answered[number] = now;
        --waiting;
      }
    }
    sender.join();
    std::vector<double> waits;
    for (int i = 0; i < kRequests; ++i) {
      if (answered[i]) waits.push_back(milliseconds(*answered[i] - sent[i]));
    }
    std::sort(waits.begin(), waits.end());
    state.counters["requests"] = kRequests;
    state.counters["answered"] = static_cast<double>(waits.size());
    state.counters["reports"] = reports;
    state.counters["median_ms"] = waits.empty() ? -1 : waits[waits.size() / 2];
    state.counters["worst_ms"] = waits.empty() ? -1 : waits.back();
  }
}
BENCHMARK(BM_RequestsBesideSlowReports)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

// The broker stops reading and writing without closing, as behind a dropped route: how long
// the agent takes to notice (its log says the session ended) and to connect again (its next
// connection request comes), at its own silence limit. -1 where it did not within 90 s.
void BM_SilentBroker(benchmark::State& state) {
  constexpr auto kGiveUp = std::chrono::seconds(90);
  constexpr std::string_view kSessionEnded = "trying again to connect";
  ConnectedAgent agent;
  agent.accept_next_connection();
  const auto sessions_ended = [&] {
    std::ifstream log(agent.log_file());
    return occurrences(std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()),
                       kSessionEnded);
  };
  for (auto _ : state) {
    const int ended_before = sessions_ended();
    const auto silenced = Clock::now();
    agent.peer().go_silent();
    std::optional<double> noticed;
    std::optional<double> reconnected;
    while (!reconnected && Clock::now() < silenced + kGiveUp) {
      if (!noticed && sessions_ended() > ended_before) noticed = seconds_since(silenced);
      const auto next = agent.broker().next_websocket(std::chrono::milliseconds(10));
      if (next && next->read(kReadLimit)) reconnected = seconds_since(silenced);
    }
    if (!noticed && sessions_ended() > ended_before) noticed = seconds_since(silenced);
    state.counters["noticed_s"] = noticed.value_or(-1);
    state.counters["reconnected_s"] = reconnected.value_or(-1);
    if (!reconnected) {
      state.SetLabel(fmt::format("{} within {} s", noticed ? "not connected again" : "not noticed", kGiveUp.count()));
    }
  }
}
BENCHMARK(BM_SilentBroker)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
