#pragma once

// The permissions files handed to the display server's tool: the broker's base64 text
// decoded into an owner-only file of the cache folder, deleted once the tool has read it.
// Both operations block on file access and belong on the blocking pool.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "support/uuid.h"
#include "vek/vek_error.h"

namespace vekagent::vek {

// Decodes `permissions_text` (strict base64) into a new file of `cache_folder` named
// "permissions_file__" and a random UUID, and returns its path. A text that does not decode,
// or a file that cannot be written (what was created is removed again), is InvalidParameters;
// content that does not read back as UTF-8 is FileIo, and the file then stays.
Result<std::filesystem::path, VekError> save_permissions_file(std::string_view permissions_text,
                                                              const std::filesystem::path& cache_folder,
                                                              const RandomSource& random = platform::fill_random);

// Deletes a saved file; a failure is logged, never returned.
void remove_permissions_file(const std::filesystem::path& path);

}  // namespace vekagent::vek
