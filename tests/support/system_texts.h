#pragma once

// The operating system's own wording that tests expect in the agent's error texts.

#include <string>

#ifdef _WIN32
#include <boost/system/error_code.hpp>
#endif

namespace vekagent::testing {

// The message of the system's error for a file that does not exist, code 2 on either system.
inline std::string file_not_found_message() {
#ifdef _WIN32
  // The system's wording, which Wine and each version of Windows have their own of.
  return boost::system::system_category().message(2);
#else
  return "No such file or directory";
#endif
}

// The code and message of the system's error for a path through a folder that does not exist:
// Windows tells it apart from a missing file.
struct SystemErrorText {
  int code;
  std::string message;
};
inline SystemErrorText missing_folder_error() {
#ifdef _WIN32
  return {3, boost::system::system_category().message(3)};
#else
  return {2, "No such file or directory"};
#endif
}

}  // namespace vekagent::testing
