#include "platform/system_errors.h"

#include <cerrno>

#include "platform/stream_error.h"

namespace vekagent::platform {

OsError os_error_from_code(int code) { return OsError::from_errno(code); }

OsError last_os_error() { return OsError::from_errno(errno); }

// Both categories number their errors as errno does here.
OsError os_error_from(const std::error_code& error) { return OsError::from_errno(error.value()); }

void clear_stream_error() { errno = 0; }

OsError last_stream_error() { return OsError::from_errno(errno); }

}  // namespace vekagent::platform
