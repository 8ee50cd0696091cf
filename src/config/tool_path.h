#pragma once

// Whether the configured tool can be started as the agent starts it.

#include <filesystem>
#include <string_view>

namespace vekagent::config {

// Whether the system would run the tool through its command interpreter (Windows, for a batch
// file), which reads the broker's values in the tool's arguments by rules of its own.
bool runs_through_interpreter(const std::filesystem::path& tool);

// Windows: the file name ends in ".bat" or ".cmd", in any letter case, once the dots and spaces
// that Windows drops from the end of a name are gone ("vek.CMD", "vek.bat. ").
bool names_batch_file(std::string_view path);

}  // namespace vekagent::config
