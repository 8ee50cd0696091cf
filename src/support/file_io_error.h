#pragma once

#include <filesystem>
#include <string>

#include "base/os_error.h"

namespace vekagent {

// An I/O error together with the path it concerns.
struct FileIoError {
  std::filesystem::path filename;
  OsError error;

  // "path: error"
  std::string display() const;
  // FileIoError { filename: "path", error: Os { … } }
  std::string debug() const;

  friend bool operator==(const FileIoError&, const FileIoError&) = default;
};

}  // namespace vekagent
