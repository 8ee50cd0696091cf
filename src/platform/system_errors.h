#pragma once

// Errors in this system's own numbering and words: errno with the C library's text on POSIX;
// on Windows the Windows error codes with the system's own message, in its own language, as UTF-8.

#include <system_error>

#include "base/os_error.h"

namespace vekagent::platform {

// The system's error of that code.
OsError os_error_from_code(int code);

// The calling thread's last error: errno on POSIX, GetLastError() on Windows.
OsError last_os_error();

// A standard error code. One of the system's category is the system's error; one of the generic
// category (errno values, which the C and C++ libraries give on every system) is, on Windows, the
// Windows error of the same meaning where there is one.
OsError os_error_from(const std::error_code& error);

}  // namespace vekagent::platform
