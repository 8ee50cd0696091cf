/*
 * Builds Windows command-line text. needs_quotes decides whether an argument is wrapped in double
 * quotes, and windows_argument escapes it. windows_command_line then joins the quoted program with
 * each escaped argument. Runs of backslashes are counted as they are copied, because how they are
 * escaped depends on the character that follows them.
 */
#include "platform/windows_command_line.h"

namespace vekagent::platform {
namespace {

bool needs_quotes(std::string_view argument, Quote quote) {
  switch (quote) {
    case Quote::WhenNeeded: return argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    case Quote::WhenUnusual: return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
    case Quote::Always: return true;
  }
  // Reached only for a value outside the enum, and then the argument is quoted.
  return true;
}

}  // namespace

std::string windows_argument(std::string_view argument, Quote quote) {
  const bool quoted = needs_quotes(argument, quote);
  std::string text;
  if (quoted) text += '"';
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes are literal unless a quote follows them.
      if (c == '"') text.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    text += c;
  }
  if (quoted) {
    text.append(backslashes, '\\');
    text += '"';
  }
  return text;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    line += windows_argument(argument);
  }
  return line;
}

}  // namespace vekagent::platform
