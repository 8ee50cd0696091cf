#pragma once

// The files a create-session request may name: only those inside a folder the configuration
// allows.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "vek/vek_error.h"

namespace vekagent::vek {

// Resolves `requested` against `base_folder` (taken as configured: neither canonicalised nor
// required to exist) and accepts it only when its canonical path lies inside that folder.
// Returns the canonical path, nothing when no file was requested, or InvalidParameters.
// Touches the file system on the calling thread.
Result<std::optional<std::string>, VekError> resolve_allowed_file(const std::optional<std::string>& requested,
                                                                  const std::filesystem::path& base_folder);

}  // namespace vekagent::vek
