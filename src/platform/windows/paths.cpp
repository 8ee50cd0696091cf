/*
 * Gives the Windows path style, the characters that start a switch, and a file's canonical path,
 * read back from an open handle rather than worked out from the name.
 */
#include "platform/paths.h"

#include <windows.h>

#include "platform/system_errors.h"
#include "platform/windows/handle.h"

namespace vekagent::platform {

PathStyle native_path_style() { return PathStyle::Windows; }

std::string_view switch_characters() { return "-/"; }

Result<std::optional<std::filesystem::path>, OsError> canonical_path(const std::filesystem::path& path) {
  // Opening for no access at all with backup semantics works for files and folders alike.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  const windows::Handle closer(file);
  // Pipes, consoles and other devices have no path on a volume, so they give no path rather than
  // an error.
  if (GetFileType(file) != FILE_TYPE_DISK) return std::nullopt;
  const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (needed == 0) return unexpected(last_os_error());
  std::wstring final_path(needed, L'\0');
  const DWORD written =
      GetFinalPathNameByHandleW(file, final_path.data(), needed, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // The first call counts the terminating null and the second does not, so a full write returns
  // needed minus one. Anything longer means the name grew between the calls.
  if (written == 0 || written >= needed) return unexpected(last_os_error());
  final_path.resize(written);
  return std::filesystem::path(final_path);
}

}  // namespace vekagent::platform
