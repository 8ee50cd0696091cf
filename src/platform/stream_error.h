#pragma once

// For the platform's own stream calls (streams.cpp): what made the C library's call on a file
// stream fail, as the system's error.

#include "base/os_error.h"

namespace vekagent::platform {

// Called before each stream call whose failure is read with last_stream_error().
void clear_stream_error();
OsError last_stream_error();

}  // namespace vekagent::platform
