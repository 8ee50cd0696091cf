#pragma once

// The operating system's own wording that tests expect in the agent's error texts.

#include <string>

#ifdef _WIN32
#include "platform/system_errors.h"
#endif

namespace vekagent::testing {

// The code and message of one of the system's errors.
struct SystemErrorText {
  int code;
  std::string message;
};

#ifdef _WIN32
// A Windows error in the system's own wording, which Wine and each version and language of
// Windows have their own of.
inline SystemErrorText windows_error(int code) {
  const std::string shown = platform::os_error_from_code(code).display();
  return {code, shown.substr(0, shown.rfind(" (os error "))};
}
#endif

// The message of the system's error for a file that does not exist, code 2 on either system.
inline std::string file_not_found_message() {
#ifdef _WIN32
  return windows_error(2).message;
#else
  return "No such file or directory";
#endif
}

// The error for a file that does not exist.
inline SystemErrorText file_not_found_error() { return {2, file_not_found_message()}; }

// The error for a path through a folder that does not exist: Windows tells it apart from a
// missing file.
inline SystemErrorText missing_folder_error() {
#ifdef _WIN32
  return windows_error(3);
#else
  return file_not_found_error();
#endif
}

// The error for removing as a file what is none: on POSIX a folder; on Windows, which denies
// access to it, a folder or a read-only file alike.
inline SystemErrorText entry_not_removable_error() {
#ifdef _WIN32
  return windows_error(5);
#else
  return {21, "Is a directory"};
#endif
}

// The error as the agent displays an OS error: "message (os error N)".
inline std::string os_error_text(const SystemErrorText& error) {
  return error.message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace vekagent::testing
