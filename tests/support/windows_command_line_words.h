#pragma once

// The words that a Windows program's arguments are read from its command line, for tests that
// check what a command line or a task's text hands on.

#include <string>
#include <string_view>
#include <vector>

namespace vekagent::testing {

// The words of a non-empty command line as CommandLineToArgvW gives them: on Windows that
// function itself, elsewhere the same documented rules. The first word is the program's name,
// taken up to white space, or between double quotes when it opens with one, its backslashes as
// they are. Then spaces and tabs outside double quotes separate words; 2n backslashes before a
// double quote give n backslashes and the quote opens or closes a quoted part, 2n+1 give n and
// a double quote that is part of the word; other backslashes are part of the word.
std::vector<std::string> windows_command_line_words(std::string_view line);

}  // namespace vekagent::testing
