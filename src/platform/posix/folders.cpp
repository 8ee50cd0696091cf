/*
 * Finds the user's home, config and data folders, the running program's path and fixed system
 * paths. The home folder comes from HOME when that is set, otherwise from the password database
 * entry of the real user id, and known_folders gives nothing unless the home folder and both XDG
 * folders are absolute.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/system_errors.h"

namespace vekagent::platform {
namespace {

std::optional<std::filesystem::path> home_folder() {
  // A HOME that is set but relative or empty gives no home folder at all; the password database is
  // read only when HOME is unset.
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    std::filesystem::path path(home);
    return path.is_absolute() ? std::optional(path) : std::nullopt;
  }
  // sysconf may answer -1 when there is no fixed limit; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A lookup error, no entry for the user or an entry without a home folder all give no home
  // folder.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  std::filesystem::path path(found->pw_dir);
  return path.is_absolute() ? std::optional(path) : std::nullopt;
}

// An XDG base folder: the variable's value, which must be absolute; unset or empty, the fallback
// inside the home folder.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const std::filesystem::path& home,
                                                const char* fallback) {
  const char* value = std::getenv(variable);
  // E.g. with XDG_CONFIG_HOME unset and home /home/a, the config folder is /home/a/.config.
  if (value == nullptr || *value == '\0') return home / fallback;
  std::filesystem::path path(value);
  // A relative value is refused rather than replaced by the fallback, and that makes known_folders
  // give nothing.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<KnownFolders> known_folders() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  auto roaming = xdg_folder("XDG_CONFIG_HOME", *home, ".config");
  auto local = xdg_folder("XDG_DATA_HOME", *home, ".local/share");
  if (!roaming || !local) return std::nullopt;
  return KnownFolders{*home, std::move(*roaming), std::move(*local)};
}

Result<std::filesystem::path, OsError> current_executable_path() {
  std::error_code error;
  // /proc/self/exe is a link the Linux kernel keeps to the running program's file, so reading it
  // gives that file's path.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return unexpected(os_error_from(error));
  return path;
}

std::filesystem::path program_data_root() { return "/var/lib/tolv/VEKDaridudAzudiviDuzav"; }

std::filesystem::path default_vek_cli_path() { return "/opt/tolv/vek/server/bin/vek"; }

}  // namespace vekagent::platform
