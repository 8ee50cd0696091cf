#pragma once

// Whether a configured folder is an absolute path.

#include <filesystem>
#include <string_view>

namespace vekagent::config {

// The rule of the system the agent is built for.
bool is_absolute_path(const std::filesystem::path& path);

// POSIX: the path starts with "/".
bool is_absolute_posix_path(std::string_view path);

// Windows: a prefix and a root. A drive letter, a colon and a separator ("\" or "/"), or a
// UNC (\\server\share), verbatim (\\?\) or device (\\.\) prefix. "C:init" and "\init" are not.
bool is_absolute_windows_path(std::string_view path);

}  // namespace vekagent::config
