#pragma once

// The Windows API's own errors.

#include "base/os_error.h"

namespace vekagent::platform::windows {

// The calling thread's last error (GetLastError), as an OsError.
OsError last_error();

}  // namespace vekagent::platform::windows
