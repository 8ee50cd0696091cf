/*
 * Formats a Command and an Output as debug text for the logs, and builds the Windows command line
 * from the program path and the argument list. process_debug is nested inside Command::debug, and
 * Output::debug shows each stream as text or as a byte list.
 */
#include "command/command.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/windows_command_line.h"

namespace vekagent::command {
namespace {

// A stream as text when it is UTF-8, else as the list of its byte values.
std::string debug_bytes(const std::string& bytes) {
  // Only whether the bytes decode as UTF-8 matters here; the original bytes are what gets shown.
  return string_from_utf8(bytes) ? debug_str(bytes) : debug_byte_list(bytes);
}

std::string debug_status(const platform::ExitStatus& status) {
  // An exit code takes precedence over a signal; when neither is present, the signal shows as 0.
  if (status.code()) return fmt::format("ExitStatus(ExitStatus({}))", *status.code());
  return fmt::format("ExitStatus(Signal({}))", status.signal().value_or(0));
}

}  // namespace

std::string Command::command_line() const {
  return platform::windows_command_line(utf8_from_path(program_), arguments_);
}

std::string Command::process_debug() const {
  std::string started = debug_path(program_);
  for (const std::string& argument : arguments_) {
    started += ' ';
    started += debug_str(argument);
  }
  // kill_on_drop is fixed text and is not read from the command.
  return DebugRecord("Command").field("std", started).field("kill_on_drop", "true").finish();
}

std::string Command::debug() const {
  return DebugRecord("Command").field("program", debug_path(program_)).field("cmd", process_debug()).finish();
}

std::string Output::debug() const {
  return DebugRecord("Output")
      .field("status", debug_status(status))
      .field("stdout", debug_bytes(stdout_bytes))
      .field("stderr", debug_bytes(stderr_bytes))
      .finish();
}

}  // namespace vekagent::command
