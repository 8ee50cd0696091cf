/*
 * Returns the program's arguments after argv[0] as strings; when argc is 0 or 1 the list is empty.
 */
#include "platform/command_line.h"

namespace vekagent::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace vekagent::platform
