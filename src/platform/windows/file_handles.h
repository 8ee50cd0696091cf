#pragma once

// Files opened again from a handle of the agent's, never by a name, so that what is worked on is
// the file that was looked at. Opened through the native call, such a handle carries the rights
// asked for and nothing more (CreateFileW adds the right to read attributes and to wait by
// itself), so each one asks for the right of every call later made on it.

#include <windows.h>

#include "base/os_error.h"
#include "base/result.h"
#include "platform/windows/handle.h"

namespace vekagent::platform::windows {

// The file that `looked_at` is open on, opened again for its deletion: DELETE for the disposition
// that deletes it, FILE_READ_ATTRIBUTES for the file information that tells which file it is.
// Only DELETE takes part in sharing, so a program that holds the file without sharing its
// deletion refuses this, with the system's sharing violation.
Result<Handle, OsError> open_again_for_deletion(HANDLE looked_at);

}  // namespace vekagent::platform::windows
