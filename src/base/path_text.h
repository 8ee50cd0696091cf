#pragma once

// Paths named by the agent's UTF-8 texts (configuration, broker requests, tool output) and paths
// handed on as such texts (arguments, command lines). A narrow string is not UTF-8 to
// std::filesystem::path everywhere (MinGW reads it in the ANSI code page), so every conversion
// between UTF-8 text and a path goes through these.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vekagent {

// The path that the text names. POSIX: the bytes as they are. Windows: the UTF-16 they encode,
// each invalid sequence becoming U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// The text that names the path. POSIX: its bytes as they are. Windows: its UTF-8, an unpaired
// surrogate becoming U+FFFD.
std::string utf8_from_path(const std::filesystem::path& path);

// The path's text when the path is Unicode: none for POSIX bytes that are not UTF-8 or a Windows
// name with an unpaired surrogate.
std::optional<std::string> valid_utf8_from_path(const std::filesystem::path& path);

}  // namespace vekagent
