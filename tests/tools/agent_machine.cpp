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
constexpr std::string_view kStateFolder = "VEKDaridudAzudiviDuzav";

// The Wine prefix of the machines, which scripts/wine-prefix.sh makes beside that of the Windows
// build's own tests (WINEPREFIX): its registry has Wine run the files in the places of the
// system's cmd, PowerShell and schtasks.exe instead of its own programs, and the stand-ins are
// put there. The machines of the prefix take turns.
std::filesystem::path machine_prefix() {
  const char* tests = std::getenv("WINEPREFIX");
  if (tests == nullptr || *tests == '\0') tests = std::getenv("VEK_WINEPREFIX");
  if (tests != nullptr && *tests != '\0') return std::string(tests) + "-machine";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/root") / ".cache" / "vek-wine-machine";
}

std::string wine_loader() {
  const char* loader = std::getenv("VEK_WINE");
  return loader != nullptr && *loader != '\0' ? loader : "/usr/lib/wine/wine64";
}

// Where the agent under Wine keeps its state: the local application data folder of the
// prefix's one user, shared by every machine of the prefix.
std::filesystem::path windows_state_folder() {
  const char* user = std::getenv("USER");
  return machine_prefix() / "drive_c" / "users" / (user != nullptr ? user : "root") / "AppData" / "Local" /
         kStateFolder;
}

// The number of a rotated copy ("agent.log.3" gives 3), 0 for agent.log itself.
std::optional<unsigned long> copy_number(const std::string& name) {
  if (name == kLogFile) return 0;
  if (!name.starts_with(std::string(kLogFile) + ".")) return std::nullopt;
  const std::string digits = name.substr(kLogFile.size() + 1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  return std::stoul(digits);
}

// Puts the program in place unless the same one is there: a copy renamed over the old one,
// which a process left from an earlier run may still be running.
void install_program(const std::filesystem::path& program, const std::filesystem::path& place) {
  if (std::filesystem::exists(place) && read_file(place) == read_file(program)) return;
  std::filesystem::create_directories(place.parent_path());
  std::filesystem::path copy = place;
  copy += ".new";
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(copy, place);
}

// A TOML basic string's content: Windows paths hold backslashes.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> windows_build_dir() {
  const char* folder = std::getenv("VEK_WINDOWS_BUILD_DIR");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::absolute(folder);
}

AgentMachine::AgentMachine(AgentSystem system) : system_(system) {
  for (const char* name : {"home", "log", "init", "autorun", "tags", "data", "config", "conf", "vek-state", "bin"}) {
    std::filesystem::create_directories(folder_ / name);
  }
  write_file(folder_ / "tags" / "room.toml", "room = \"lab\"\n");
  if (system_ == AgentSystem::Windows) {
    const auto build = windows_build_dir();
    if (!build) throw std::runtime_error("the Windows build is not given (VEK_WINDOWS_BUILD_DIR)");
    if (!std::filesystem::exists(machine_prefix() / ".vek-ready")) {
      throw std::runtime_error(machine_prefix().string() + " is not made: source scripts/wine-prefix.sh && wine_start");
    }
    // Each machine starts from a host that never ran the agent.
    std::filesystem::remove_all(windows_state_folder());
    // The tool beside the helper it starts, as installed; the system's programs where Windows
    // keeps them.
    const std::filesystem::path stand_ins = *build / "tools" / "stand-ins";
    for (const char* program : {"vek.exe", "sleep.exe"}) {
      std::filesystem::copy_file(stand_ins / program, folder_ / "bin" / program);
    }
    const std::filesystem::path system_folder = machine_prefix() / "drive_c" / "windows" / "system32";
    const std::filesystem::path powershell_folder = system_folder / "WindowsPowerShell" / "v1.0";
    install_program(stand_ins / "cmd.exe", system_folder / "cmd.exe");
    install_program(stand_ins / "schtasks.exe", system_folder / "schtasks.exe");
    install_program(stand_ins / "powershell.exe", powershell_folder / "powershell.exe");
    // Started by Wine's service manager, the stand-ins have no VEK_STANDIN_STATE and keep their
    // state beside themselves: there it is the machine's, so that they share one as in bin/, and
    // no machine finds another's.
    const std::filesystem::path state = folder_ / "bin" / "vek-state";
    std::filesystem::create_directory(state);
    for (const std::filesystem::path& folder : {system_folder, powershell_folder}) {
      std::filesystem::remove_all(folder / "vek-state");
      std::filesystem::create_directory_symlink(state, folder / "vek-state");
    }
  }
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
                                        broker_port, escaped(agent_path(ca_file)), escaped(agent_path(tool())),
                                        escaped(agent_path(folder_ / "init")), escaped(agent_path(folder_ / "autorun")),
                                        escaped(agent_path(folder_ / "tags")), settings.update_interval,
                                        settings.log_level, escaped(agent_path(log_folder())), settings.log_extra));
}

std::string AgentMachine::agent_path(const std::filesystem::path& path) const {
  if (system_ == AgentSystem::Linux) return path.string();
  std::string windows = "Z:" + std::filesystem::absolute(path).string();
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

std::filesystem::path AgentMachine::tool() const {
  return system_ == AgentSystem::Linux ? kStandIns / "vek" : folder_ / "bin" / "vek.exe";
}

std::filesystem::path AgentMachine::installed_agent() const {
  const auto installed = folder_ / "bin" / (system_ == AgentSystem::Linux ? "vek-agent" : "vek-agent.exe");
  const std::filesystem::path built =
      system_ == AgentSystem::Linux ? std::filesystem::path(VEK_AGENT_EXECUTABLE) : *windows_build_dir() / "vek-agent.exe";
  if (!std::filesystem::exists(installed)) {
    std::error_code not_linked;
    std::filesystem::create_hard_link(built, installed, not_linked);
    if (not_linked) std::filesystem::copy_file(built, installed);
  }
  return installed;
}

std::vector<std::string> AgentMachine::agent_command(const std::filesystem::path& executable) const {
  if (system_ == AgentSystem::Linux) return {executable.string()};
  return {wine_loader(), executable.string()};
}

EnvironmentChanges AgentMachine::environment() const {
  EnvironmentChanges environment{{"VEK_STANDIN_STATE", agent_path(folder_ / "vek-state")},
                                 {"NOTIFY_SOCKET", std::nullopt}};
  if (system_ == AgentSystem::Windows) {
    environment["WINEPREFIX"] = machine_prefix().string();
    environment["WINEDEBUG"] = "-all";
    // The prefix's registry names the system's programs (see machine_prefix).
    environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  } else {
    const char* path = std::getenv("PATH");
    environment["PATH"] = kStandIns.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    environment["HOME"] = (folder_ / "home").string();
    environment["XDG_DATA_HOME"] = (folder_ / "data").string();
    environment["XDG_CONFIG_HOME"] = (folder_ / "config").string();
  }
  for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                            "ALL_PROXY", "NO_PROXY"}) {
    environment[proxy] = std::nullopt;
  }
  return environment;
}

std::unique_ptr<ChildProcess> AgentMachine::start_agent() const {
  // Linux runs the built executable itself; Windows runs it from bin/, as installed.
  const std::filesystem::path executable =
      system_ == AgentSystem::Linux ? std::filesystem::path(VEK_AGENT_EXECUTABLE) : installed_agent();
  std::vector<std::string> argv = agent_command(executable);
  argv.insert(argv.end(), {"exec", "--config", agent_path(config_file())});
  return std::make_unique<ChildProcess>(argv, environment());
}

Finished AgentMachine::run_agent(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = agent_command(installed_agent());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_to_end(argv, environment());
}

Finished AgentMachine::run_windows_program(const std::vector<std::string>& argv) const {
  std::vector<std::string> command{wine_loader()};
  command.insert(command.end(), argv.begin(), argv.end());
  return run_to_end(command, environment());
}

// The service finds its configuration beside the folder of its executable, so it runs from
// bin/.
std::unique_ptr<ChildProcess> AgentMachine::start_service(const std::string& notify_socket) const {
  EnvironmentChanges changes = environment();
  changes["NOTIFY_SOCKET"] = notify_socket;
  std::vector<std::string> argv = agent_command(installed_agent());
  argv.push_back("start");
  return std::make_unique<ChildProcess>(argv, changes);
}

void AgentMachine::set_tool_delays(std::string_view table) const {
  write_file(folder_ / "vek-state" / "delays.json", table);
}

std::string AgentMachine::console_text(std::string_view lines) const {
  if (system_ == AgentSystem::Linux) return std::string(lines);
  std::string text;
  for (const char c : lines) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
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

std::vector<LogEvent> AgentMachine::log() const {
  const std::filesystem::path file = log_folder() / kLogFile;
  if (!std::filesystem::exists(file)) return {};
  return read_log_events(read_file(file));
}

std::filesystem::path AgentMachine::state_file(std::string_view name) const {
  if (system_ == AgentSystem::Windows) return windows_state_folder() / name;
  return folder_ / "data" / kStateFolder / name;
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
