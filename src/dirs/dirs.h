#pragma once

// The program's fixed locations, computed once by the start-up bootstrap and handed to whatever
// needs them.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/os_error.h"
#include "base/result.h"
#include "support/file_io_error.h"

namespace vekagent::dirs {

struct Dirs {
  std::filesystem::path cache;            // created at start-up; holds the state files
  std::filesystem::path conf;             // agent.conf and the default tags folder
  std::filesystem::path scripts;          // scripts run by the scheduled tasks
  std::filesystem::path log;
  std::filesystem::path init;             // default init_folder
  std::filesystem::path autorun;          // default autorun_folder
  std::filesystem::path autorun_mapping;  // cleaned up periodically
  std::filesystem::path vek_cli;          // default path of the display server's tool

  std::filesystem::path cache_file_path(std::string_view file_name) const { return cache / file_name; }
  std::filesystem::path scripts_file_path(std::string_view file_name) const { return scripts / file_name; }

  friend bool operator==(const Dirs&, const Dirs&) = default;
};

class DirsError {
 public:
  struct InitializationError {};
  struct CouldNotCreate {};
  struct Io {
    OsError error;
  };
  struct FileIo {
    FileIoError error;
  };
  using Variant = std::variant<InitializationError, CouldNotCreate, Io, FileIo>;

  explicit DirsError(Variant variant) : variant_(std::move(variant)) {}

  const Variant& variant() const { return variant_; }
  std::string display() const;
  std::string debug() const;

 private:
  Variant variant_;
};

// Computes the table and creates the cache folder (owner-only, with any missing parents).
Result<Dirs, DirsError> compute_dirs();

// The install root of the running executable joined with `folder_name`.
Result<std::filesystem::path, DirsError> install_root_path(std::string_view folder_name);

// The install root of `executable` joined with `folder_name`: the parent of the nearest
// ancestor folder named exactly "bin" or "lib" (its own folder first), else the root of the path.
std::filesystem::path install_root_of(const std::filesystem::path& executable, std::string_view folder_name);

}  // namespace vekagent::dirs
