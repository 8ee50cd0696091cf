/*
 * Computes the agent's directory table. compute_dirs takes the platform's known folders and places
 * the cache under the local application data folder, creating it first. autorun, the autorun
 * mapping, init and log come from the program data root, while conf and scripts are found by
 * climbing from the executable to its install root. Failures come back as DirsError, whose display
 * and debug text Describe supplies.
 */
#include "dirs/dirs.h"

#include "base/variant_error.h"
#include "dirs/log_target.h"
#include "log/log.h"
#include "platform/folders.h"

namespace vekagent::dirs {
namespace {

// The cache folder's name inside the local application data folder.
constexpr std::string_view kCacheFolderName = "VEKDaridudAzudiviDuzav";

// Creates `folder` and its missing parents; the folder itself is owner-only, whatever the
// umask, because it holds the credentials.
bool create_cache_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // The parents are made with default permissions; only the last folder is restricted.
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return false;
  // Returns false without error when the folder already exists, so permissions are replaced only
  // on a folder this call created.
  const bool created = std::filesystem::create_directory(folder, error);
  if (error) return false;
  if (created) std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                            std::filesystem::perm_options::replace, error);
  return !error;
}

// False for a bare root such as "/", whose parent_path is itself, which stops the climb there.
bool can_remove_last_component(const std::filesystem::path& path) { return path.has_relative_path(); }

// Each variant's name, display text and what it carries.
struct Describe {
  VariantText operator()(const DirsError::InitializationError&) const {
    return bare("InitializationError", "Failed to obtain base directories");
  }
  VariantText operator()(const DirsError::CouldNotCreate&) const {
    return bare("CouldNotCreate", "Failed to create base directories");
  }
  VariantText operator()(const DirsError::Io& e) const { return wrapping("Io", "I/O Error", e.error); }
  VariantText operator()(const DirsError::FileIo& e) const { return wrapping("FileIo", "File I/O Error", e.error); }
};

}  // namespace

std::string DirsError::display() const { return variant_display(variant_, Describe{}); }

std::string DirsError::debug() const { return variant_debug(variant_, Describe{}); }

// Example: /opt/vek/bin/agent climbs to /opt/vek/bin, stops at "bin", drops it and gives
// /opt/vek/conf. Without a bin or lib component the climb reaches the root, giving e.g. /conf.
std::filesystem::path install_root_of(const std::filesystem::path& executable, std::string_view folder_name) {
  auto root = executable;
  while (can_remove_last_component(root)) {
    root = root.parent_path();
    if (root.filename() == "bin" || root.filename() == "lib") break;
  }
  if (can_remove_last_component(root)) root = root.parent_path();
  return root / folder_name;
}

Result<std::filesystem::path, DirsError> install_root_path(std::string_view folder_name) {
  auto executable = platform::current_executable_path();
  if (!executable) return unexpected(DirsError(DirsError::Io{executable.error()}));
  return install_root_of(*executable, folder_name);
}

Result<Dirs, DirsError> compute_dirs() {
  const auto known = platform::known_folders();
  if (!known) return unexpected(DirsError(DirsError::InitializationError{}));

  Dirs table;
  table.cache = known->local_app_data / kCacheFolderName;
  // The cache is created first, so a failure here ends the call before any other path is computed.
  if (!create_cache_folder(table.cache)) {
    LOG_ERROR(kLogTarget, "Could not create cache directory {}", debug_path(table.cache));
    return unexpected(DirsError(DirsError::CouldNotCreate{}));
  }

  const auto data_root = platform::program_data_root();
  table.autorun = data_root / "autorun";
  table.autorun_mapping = data_root / "var" / "autorun-mapping";
  auto conf = install_root_path("conf");
  if (!conf) return unexpected(std::move(conf.error()));
  table.conf = std::move(*conf);
  table.vek_cli = platform::default_vek_cli_path();
  table.init = data_root / "init";
  table.log = data_root / "log";
  auto scripts = install_root_path("scripts");
  if (!scripts) return unexpected(std::move(scripts.error()));
  table.scripts = std::move(*scripts);
  return table;
}

}  // namespace vekagent::dirs
