#pragma once

// Command lines in the Windows convention, which a program's C runtime (or CommandLineToArgvW)
// splits back into its arguments: how a child gets its arguments on Windows, and how the
// service's image path is written. Pure text, the same on every system.

#include <string>
#include <string_view>
#include <vector>

namespace vekagent::platform {

// When an argument goes in double quotes.
enum class Quote {
  // When it is empty or holds a space or a tab, the only characters that end an argument.
  WhenNeeded,
  // Also when it holds a newline, a vertical tab or a double quote, so that a reader that
  // splits at more than spaces and tabs still sees one word.
  WhenUnusual,
  Always,
};

// One argument in the Windows convention, quoted as `quote` says. A double quote inside is
// preceded by a backslash, and the backslashes before it, and those that end a quoted argument,
// are doubled, so that the program receives the argument unchanged.
std::string windows_argument(std::string_view argument, Quote quote = Quote::WhenNeeded);

// A child's command line: the program in double quotes, then each argument after one space as
// windows_argument writes it by default.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace vekagent::platform
