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

}  // namespace vekagent::testing
