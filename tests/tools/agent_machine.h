#pragma once

// The machine the built agent runs on in a test: its folders, its configuration pointing at a
// development broker, the stand-ins for the display server's tool and the Windows programs
// (first on its PATH; under Wine in the system's folders), and its state, which outlive one run
// of the agent.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "connector/credentials.h"
#include "log_file.h"
#include "temp_dir.h"

namespace vekagent::testing {

// Which build of the agent runs on the machine: this system's, or the Windows build under Wine.
enum class AgentSystem { Linux, Windows };

// The Windows build's folder, from VEK_WINDOWS_BUILD_DIR; none when the tests run without one.
std::optional<std::filesystem::path> windows_build_dir();

class AgentMachine {
 public:
  // On Windows the agent runs under Wine from the machine's bin/ folder, beside the stand-in
  // tool, in the Wine prefix of the machines (made by scripts/wine-prefix.sh), whose system
  // folders hold the stand-ins of cmd, PowerShell and schtasks.exe; paths reach it through Wine's
  // drive Z:. Windows needs windows_build_dir().
  explicit AgentMachine(AgentSystem system = AgentSystem::Linux);
  // The agent's log, for the person reading a failed test.
  ~AgentMachine();
  AgentMachine(const AgentMachine&) = delete;
  AgentMachine& operator=(const AgentMachine&) = delete;

  // What a test may change in the configuration.
  struct Settings {
    // broker_update_interval in seconds. The agent reads nothing while it builds a report (five
    // runs of the stand-ins, slow on a small machine under load or under the sanitizers), and
    // makes up missed reports at once: an interval that a report can outlast keeps it from
    // reading requests for good.
    int update_interval = 15;
    std::string log_level = "trace";
    std::string log_extra = "";  // more lines of the [log] table
  };

  // Writes the configuration: the broker on 127.0.0.1 at the port, trusted through its CA,
  // reconnections after a second, the tags and the stand-ins, and the settings.
  void configure(uint16_t broker_port, const std::filesystem::path& ca_file, const Settings& settings) const;
  void configure(uint16_t broker_port, const std::filesystem::path& ca_file) const {
    configure(broker_port, ca_file, Settings{});
  }

  // `vek-agent exec --config …` in the console.
  std::unique_ptr<ChildProcess> start_agent() const;
  // `vek-agent` with the arguments, once, as an administrator runs it (install, stop, …).
  Finished run_agent(const std::vector<std::string>& arguments) const;
  // A program of the Windows system under Wine (sc, reg, net …), once.
  Finished run_windows_program(const std::vector<std::string>& argv) const;
  // `vek-agent start` as the service manager runs it: installed in bin/ beside conf/, the
  // service manager's socket at `notify_socket`.
  std::unique_ptr<ChildProcess> start_service(const std::string& notify_socket) const;

  // Makes the stand-in tool's subcommands slow or hang (see tools/stand-ins/vek.cpp), e.g.
  // R"({"get-screenshot": "hang"})".
  void set_tool_delays(std::string_view table) const;

  AgentSystem system() const { return system_; }
  // Console text as the agent writes it: Windows programs end their console lines with CR LF.
  std::string console_text(std::string_view lines) const;
  std::filesystem::path path() const { return folder_.path(); }
  std::filesystem::path log_folder() const { return folder_ / "log"; }
  // agent.log and its rotated copies, oldest first.
  std::string whole_log() const;
  // The events of agent.log.
  std::vector<LogEvent> log() const;
  std::filesystem::path state_file(std::string_view name) const;
  // A path as the agent names it: on Windows the Unix path through Wine's drive Z:.
  std::string agent_path(const std::filesystem::path& path) const;
  // The credentials the agent keeps, once it has registered.
  std::optional<connector::Credentials> credentials() const;

 private:
  std::filesystem::path config_file() const { return folder_ / "conf" / "agent.conf"; }
  EnvironmentChanges environment() const;
  // The stand-in display-server tool the agent runs.
  std::filesystem::path tool() const;
  // The command line that runs the agent's executable (under Wine on Windows).
  std::vector<std::string> agent_command(const std::filesystem::path& executable) const;
  // The agent's executable in bin/, beside the stand-in tool on Windows.
  std::filesystem::path installed_agent() const;

  AgentSystem system_;
  TempDir folder_;
};

// The resident memory of a running process (VmRSS), in KiB.
std::optional<long> resident_kib(pid_t pid);

}  // namespace vekagent::testing
