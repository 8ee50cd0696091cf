#pragma once

// The display server's tool output as the agent takes it: the bytes the tool printed on
// standard output (exit code 0) checked as UTF-8, made ready and read as the subcommand's
// record; the same bytes on standard error of a failed run give the tool's error.

#include <string>
#include <string_view>

#include "cli/vek_cli.h"
#include "harness.h"

namespace vekagent::fuzz {

template <class Record>
using ToolReader = Result<Record, vek::VekError> (*)(std::string_view);

// `use` does with a record what the agent does next with it.
template <class Record>
void read_tool_output(std::string_view subcommand, std::string_view bytes, ToolReader<Record> read,
                      void (*use)(const Record&)) {
  const command::Command command = cli::vek_cli_command("/opt/tolv/vek/server/bin/vek", std::string(subcommand));
  const auto failed = cli::check_vek_cli_output(command, command::Output{platform::ExitStatus::exited(1), "",
                                                                         std::string(bytes)});
  if (failed) property_broken("a failed run gave output");
  (void)failed.error().display();

  const auto printed =
      cli::check_vek_cli_output(command, command::Output{platform::ExitStatus::exited(0), std::string(bytes), ""});
  if (!printed) return;
  const auto read_back = read(*printed);
  if (const auto* record = accepted<Record>(read_back)) {
    (void)json::debug_value(*record);
    if (use != nullptr) use(*record);
  }
}

}  // namespace vekagent::fuzz
