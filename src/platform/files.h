#pragma once

#include <cstdio>
#include <filesystem>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::platform {

// Creates a file that must not exist yet and opens it for writing (not inherited by child
// processes). With `owner_only` the file is readable and writable by its owner alone from the
// moment it exists, whatever the umask.
Result<std::FILE*, OsError> create_new_file(const std::filesystem::path& path, bool owner_only);

}  // namespace vekagent::platform
