#pragma once

// A prepared child-process command and the output of a finished one. Running it is
// execute_command (execute.h).

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace vekagent::command {

// A program path and its arguments, kept apart until the operating system needs them: the
// POSIX build hands them over as an argument vector, Windows as one command line.
class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  // A command of one of the system's own programs (cmd, powershell, schtasks.exe), named without
  // a folder: started from the system's folders alone where the system has such folders
  // (platform::Command::system_program); named and shown as `program` all the same.
  static Command system_program(std::string program) {
    Command command{std::filesystem::path(std::move(program))};
    command.system_program_ = true;
    return command;
  }

  // Appends one argument, taken as it is.
  Command& arg(std::string argument) & {
    arguments_.push_back(std::move(argument));
    return *this;
  }
  Command&& arg(std::string argument) && { return std::move(arg(std::move(argument))); }

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  bool is_system_program() const { return system_program_; }

  // The Windows command line the child is started with (platform::windows_command_line).
  std::string command_line() const;

  // Command { std: "program" "arg", kill_on_drop: true }: the process as it is started.
  std::string process_debug() const;
  // Command { program: "program", cmd: Command { std: …, kill_on_drop: true } }
  std::string debug() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
  bool system_program_ = false;
};

// What a finished child left: how it ended (exit code 0 for success) and every byte it wrote.
struct Output {
  platform::ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return status.success(); }

  // Output { status: ExitStatus(ExitStatus(0)), stdout: "…", stderr: "…" }, a stream that
  // is not UTF-8 shown as its byte values: [104, 255]; a child ended by a signal shows
  // ExitStatus(Signal(9)).
  std::string debug() const;

  friend bool operator==(const Output&, const Output&) = default;
};

}  // namespace vekagent::command
