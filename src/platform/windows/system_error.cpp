/*
 * Turns the calling thread's last Windows error code into an OsError.
 */
#include "platform/windows/system_error.h"

#include <windows.h>

namespace vekagent::platform::windows {

OsError last_error() { return OsError::from_code(static_cast<int>(GetLastError())); }

}  // namespace vekagent::platform::windows
