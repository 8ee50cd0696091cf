#pragma once

// The words the process was started with, as the agent's text.

#include <string>
#include <vector>

namespace vekagent::platform {

// The arguments after the program's name. POSIX: main's arguments as they are. Windows: the
// process's UTF-16 command line split by the system and written as UTF-8 (main's arguments are
// in the ANSI code page there, which cannot hold every name).
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace vekagent::platform
