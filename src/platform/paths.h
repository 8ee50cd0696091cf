#pragma once

// File names as this system's file system sees them, for the allowed-folder check, and the
// arguments its own programs read as switches.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::platform {

enum class PathStyle {
  Posix,    // '/' separates; names compare exactly
  Windows,  // '\' and '/' separate; a drive ("C:") or share ("\\server\share") prefix; names
            // compare without regard to case
};

// The style of this system's paths.
PathStyle native_path_style();

// The characters that make an argument a switch of the system's own programs when it starts
// with one: "-" on POSIX; "-" and "/" on Windows, whose programs (schtasks.exe, cmd) take "/X".
std::string_view switch_characters();

// The final path of an existing file: links, "." and ".." resolved (on Windows in the
// verbatim form, "\\?\C:\…"). Windows opens the name to find it, at identification level so that
// whatever serves the name cannot act as the agent's account, and gives nothing for a name that
// opens no file or folder of a disk but a device ("C:\x\NUL") or a pipe.
Result<std::optional<std::filesystem::path>, OsError> canonical_path(const std::filesystem::path& path);

}  // namespace vekagent::platform
