/*
 * Finds the user's profile and application-data folders through the shell's known-folder lookup,
 * and the running program's path by growing a buffer until the name fits. The data root and the
 * command-line tool's path are fixed.
 */
#include "platform/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/system_errors.h"

namespace vekagent::platform {
namespace {

// The guard frees the shell's buffer on every return, including failure. A relative answer counts
// as none.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT found = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(path, &CoTaskMemFree);
  if (FAILED(found) || path == nullptr) return std::nullopt;
  std::filesystem::path folder(path);
  return folder.is_absolute() ? std::optional(folder) : std::nullopt;
}

}  // namespace

// Gives all three folders or none.
std::optional<KnownFolders> known_folders() {
  auto profile = known_folder(FOLDERID_Profile);
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!profile || !roaming || !local) return std::nullopt;
  return KnownFolders{std::move(*profile), std::move(*roaming), std::move(*local)};
}

Result<std::filesystem::path, OsError> current_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return unexpected(last_os_error());
    // A name that fills the buffer may be cut short, so the buffer doubles and the call repeats:
    // 260, then 520, then 1040 characters.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

std::filesystem::path program_data_root() { return L"C:\\ProgramData\\Tolv\\VEKDaridudAzudiviDuzav"; }

std::filesystem::path default_vek_cli_path() { return L"C:\\Program Files\\Tolv\\VEK\\Server\\bin\\vek"; }

}  // namespace vekagent::platform
