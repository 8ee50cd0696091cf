// The process entry: the command line and its five commands.

#include <algorithm>
#include <sstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "agent_error/agent_error.h"
#include "base/agent_version.h"
#include "platform/command_line.h"
#include "platform/console_output.h"
#include "platform/heap.h"
#include "platform/service_control.h"
#include "service/run_loop.h"
#include "service/service_commands.h"

namespace {

using vekagent::Result;
using vekagent::agent_error::AgentError;
namespace platform = vekagent::platform;
namespace service = vekagent::service;

constexpr int kUsageStatus = 2;

enum class Command { Install, Start, Uninstall, Stop, Exec };

struct Invocation {
  Command command;
  std::optional<std::string> config_path;
};

// Parses the command line. Help, the version and usage errors end the process here, with
// status 0 for what was asked for and 2 for a mistake.
std::variant<Invocation, int> parse_command_line(std::vector<std::string> arguments) {
  const std::string name = "VEK daridud azudivi duzav";
  const std::string version = name + " " + std::string(vekagent::kAgentVersion);
  CLI::App app(version + "\nAgent for Tolv VEK session manager", name);
  app.set_version_flag("-V,--version", version);
  app.failure_message(CLI::FailureMessage::help);
  app.require_subcommand(0, 1);

  const std::vector<std::pair<Command, CLI::App*>> commands = {
      {Command::Install, app.add_subcommand("install", "Install VEK Daridud Azudivi Duzav as windows service")},
      {Command::Start, app.add_subcommand("start", "Start VEK Daridud Azudivi Duzav service")},
      {Command::Uninstall, app.add_subcommand("uninstall", "Uninstall VEK Daridud Azudivi Duzav as windows service")},
      {Command::Stop, app.add_subcommand("stop", "Stop VEK Daridud Azudivi Duzav service")},
      {Command::Exec, app.add_subcommand("exec", "Execute VEK Daridud Azudivi Duzav")},
  };
  std::optional<std::string> config_path;
  commands.back().second->add_option("--config", config_path, "configuration file")->type_name("FILE");

  CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
  std::string topic;
  help->add_option("subcommand", topic, "The subcommand whose help to print");

  try {
    // CLI11 takes the words last first.
    std::reverse(arguments.begin(), arguments.end());
    app.parse(std::move(arguments));
    if (help->parsed()) {
      // The top-level help without handing over to the parsed `help` subcommand.
      platform::write_to_stdout(topic.empty() ? app.get_formatter()->make_help(&app, name, CLI::AppFormatMode::Normal)
                                              : app.get_subcommand(topic)->help(name));
      return 0;
    }
  } catch (const CLI::Error& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    platform::write_to_stdout(out.str());
    platform::write_to_stderr(err.str());
    return status == 0 ? 0 : kUsageStatus;
  }
  for (const auto& [command, subcommand] : commands) {
    if (subcommand->parsed()) return Invocation{command, std::move(config_path)};
  }
  platform::write_to_stderr(app.help());
  return kUsageStatus;
}

// The command's result: the status the process ends with, or the error that ends it.
Result<int, AgentError> run(const Invocation& invocation) {
  const auto ended = [](const Result<void, AgentError>& result) { return result.map([] { return 0; }); };
  switch (invocation.command) {
    case Command::Install:
      return ended(service::install_service());
    case Command::Uninstall:
      return ended(service::uninstall_service());
    case Command::Stop:
      return ended(service::stop_service());
    case Command::Exec:
      return ended(service::run_in_console(invocation.config_path));
    case Command::Start:
      // Blocks until the service has ended; the agent's own result went to the controller.
      return platform::run_service_dispatcher(service::kServiceName, service::service_main)
          .map_error(service::service_failure);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::use_one_heap();
  const auto parsed = parse_command_line(platform::command_line_arguments(argc, argv));
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const auto result = run(std::get<Invocation>(parsed));
  if (!result) {
    platform::write_to_stderr(fmt::format("Error: {}\n", result.error().debug()));
    return 1;
  }
  return *result;
}
