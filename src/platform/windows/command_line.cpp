/*
 * Splits the process's wide command line by the system's rules and returns its arguments as UTF-8,
 * without the program's name; argc and argv go unused.
 */
#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "platform/windows/wide.h"

namespace vekagent::platform {

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> words(CommandLineToArgvW(GetCommandLineW(), &count),
                                                            &LocalFree);
  std::vector<std::string> arguments;
  // When the split fails, words is null and no arguments are returned.
  for (int i = 1; words && i < count; ++i) arguments.push_back(windows::from_wide_lossy(words.get()[i]));
  return arguments;
}

}  // namespace vekagent::platform
