#include "agent_machine.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>


namespace vekagent::testing {
namespace {

const std::filesystem::path kStandIns = VEK_STANDINS_DIR;
constexpr std::string_view kLogFile = "agent.log";

// The number of a rotated copy ("agent.log.3" gives 3), 0 for agent.log itself.
std::optional<unsigned long> copy_number(const std::string& name) {
  if (name == kLogFile) return 0;
  if (!name.starts_with(std::string(kLogFile) + ".")) return std::nullopt;
  const std::string digits = name.substr(kLogFile.size() + 1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  return std::stoul(digits);
}

}  // namespace

AgentMachine::AgentMachine() {
  for (const char* name : {"home", "log", "init", "autorun", "tags", "data", "config", "conf", "vek-state"}) {
    std::filesystem::create_directories(folder_ / name);
  }
  write_file(folder_ / "tags" / "room.toml", "room = \"lab\"\n");
}

AgentMachine::~AgentMachine() {
  if (::testing::Test::HasFailure()) {
    const std::string log = whole_log();
    // The end says most; a long log would bury the failure.
    ADD_FAILURE() << "the end of the agent's log:\n" << log.substr(log.size() > 200000 ? log.size() - 200000 : 0);
  }
}

void AgentMachine::configure(uint16_t broker_port, const std::filesystem::path& ca_file,
                             const Settings& settings) const {
  write_file(config_file(), fmt::format(R"(version = "1"

[agent]
broker_host = "127.0.0.1"
broker_port = {}
ca_file = "{}"
tls_strict = true
vek_root = "{}"
init_folder = "{}"
autorun_folder = "{}"
tags_folder = "{}"
broker_update_interval = {}
broker_reconnection_interval = 1

[log]
level = "{}"
directory = "{}"
{}
)",
                                        broker_port, ca_file.string(), (kStandIns / "vek").string(),
                                        (folder_ / "init").string(), (folder_ / "autorun").string(),
                                        (folder_ / "tags").string(), settings.update_interval, settings.log_level,
                                        log_folder().string(), settings.log_extra));
}

EnvironmentChanges AgentMachine::environment() const {
  const char* path = std::getenv("PATH");
  EnvironmentChanges environment{{"PATH", kStandIns.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                                 {"HOME", (folder_ / "home").string()},
                                 {"XDG_DATA_HOME", (folder_ / "data").string()},
                                 {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                                 {"VEK_STANDIN_STATE", (folder_ / "vek-state").string()},
                                 {"NOTIFY_SOCKET", std::nullopt}};
  for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                            "ALL_PROXY", "NO_PROXY"}) {
    environment[proxy] = std::nullopt;
  }
  return environment;
}

std::unique_ptr<ChildProcess> AgentMachine::start_agent() const {
  return std::make_unique<ChildProcess>(std::vector<std::string>{VEK_AGENT_EXECUTABLE, "exec", "--config", config_file().string()}, environment());
}

std::unique_ptr<ChildProcess> AgentMachine::start_service(const std::string& notify_socket) const {
  // The service finds its configuration beside the folder of its executable, so it runs from
  // a link (or a copy) in bin/.
  const auto installed = folder_ / "bin" / "vek-agent";
  if (!std::filesystem::exists(installed)) {
    std::filesystem::create_directories(installed.parent_path());
    std::error_code not_linked;
    std::filesystem::create_hard_link(VEK_AGENT_EXECUTABLE, installed, not_linked);
    if (not_linked) std::filesystem::copy_file(VEK_AGENT_EXECUTABLE, installed);
  }
  EnvironmentChanges changes = environment();
  changes["NOTIFY_SOCKET"] = notify_socket;
  return std::make_unique<ChildProcess>(std::vector<std::string>{installed.string(), "start"}, changes);
}

void AgentMachine::set_tool_delays(std::string_view table) const {
  write_file(folder_ / "vek-state" / "delays.json", table);
}

std::string AgentMachine::whole_log() const {
  std::vector<std::pair<unsigned long, std::filesystem::path>> files;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(log_folder(), error), end; !error && entry != end;
       entry.increment(error)) {
    if (const auto number = copy_number(entry->path().filename().string())) files.emplace_back(*number, entry->path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string text;
  for (const auto& [number, file] : files) text += read_file(file);
  return text;
}

std::vector<LogLine> AgentMachine::log() const {
  // "2026-01-02 03:04:05.123456  INFO ThreadId(01) target: message", read without std::regex,
  // which runs out of stack on a long message.
  std::vector<LogLine> lines;
  std::ifstream in(log_folder() / kLogFile);
  for (std::string line; std::getline(in, line);) {
    constexpr size_t kTimeSize = 26;
    if (line.size() < kTimeSize || line[4] != '-' || line[10] != ' ' || line[19] != '.') continue;
    const size_t level = line.find_first_not_of(' ', kTimeSize);
    const size_t thread = line.find(" ThreadId(", level);
    const size_t target = line.find(") ", thread);
    const size_t message = line.find(": ", target);
    if (level == std::string::npos || thread == std::string::npos || target == std::string::npos ||
        message == std::string::npos) {
      continue;  // a continuation of a message with line breaks
    }
    const double seconds_of_day =
        std::stoi(line.substr(11, 2)) * 3600.0 + std::stoi(line.substr(14, 2)) * 60.0 + std::stod(line.substr(17, 9));
    lines.push_back({seconds_of_day, line.substr(level, thread - level), line.substr(target + 2, message - target - 2),
                     line.substr(message + 2)});
  }
  return lines;
}

std::filesystem::path AgentMachine::state_file(std::string_view name) const {
  return folder_ / "data" / "VEKDaridudAzudiviDuzav" / name;
}

std::optional<connector::Credentials> AgentMachine::credentials() const {
  if (!std::filesystem::exists(state_file("credentials.toml"))) return std::nullopt;
  auto credentials = connector::parse_credentials(read_file(state_file("credentials.toml")));
  if (!credentials) return std::nullopt;
  return *credentials;
}

std::optional<long> resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace vekagent::testing
