#pragma once

// Where the operating system keeps the folders the agent is placed in.

#include <filesystem>
#include <optional>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::platform {

// The account's user profile, roaming and local application data folders. Absent when any
// of them cannot be obtained (an unset or relative location counts as unobtainable).
struct KnownFolders {
  std::filesystem::path profile;
  std::filesystem::path roaming_app_data;
  std::filesystem::path local_app_data;
};
std::optional<KnownFolders> known_folders();

// The full path of the running executable.
Result<std::filesystem::path, OsError> current_executable_path();

// The fixed root of the agent's log, init, autorun and mapping folders.
std::filesystem::path program_data_root();

// Where the display server's command-line tool is installed by default.
std::filesystem::path default_vek_cli_path();

}  // namespace vekagent::platform
