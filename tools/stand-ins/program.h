#pragma once

// What every stand-in does around its own work.

#include <string>
#include <string_view>
#include <vector>

namespace vekagent::standins {

// Text (text.h) written to standard output or standard error as its bytes.
void print(std::string_view text);
void print_error(std::string_view text);

// Runs a stand-in's work on its arguments (those after the program's name) and returns the
// exit status: the standard streams prepared first, a ParserExit answered with its texts and
// status, and any other failure (a state file that is no JSON, a system call that failed)
// shown as "NAME (stand-in): WHAT" on standard error with status 1.
int run_program(std::string_view name, int argc, char** argv, int (*work)(const std::vector<std::string>& arguments));

// Waits until the process is killed.
[[noreturn]] void wait_forever();

}  // namespace vekagent::standins
