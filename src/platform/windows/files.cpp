// Files through the Windows API, handed to the C library as FILE streams. Every handle is made
// uninheritable, so that no child process holds an agent's file.

#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <memory>
#include <optional>

#include "platform/stream_error.h"
#include "platform/windows/security.h"
#include "platform/windows/system_error.h"

namespace vekagent::platform {
namespace {

// A C library stream over an open handle; the stream owns the handle from here.
Result<std::FILE*, OsError> stream_of(HANDLE handle, int flags, const char* mode) {
  clear_stream_error();
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) {
    CloseHandle(handle);
    return unexpected(last_stream_error());
  }
  std::FILE* file = _fdopen(descriptor, mode);
  if (file == nullptr) {
    const OsError error = last_stream_error();
    _close(descriptor);
    return unexpected(error);
  }
  return file;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<std::FILE*, OsError> create_new_file(const std::filesystem::path& path, bool owner_only) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  std::optional<windows::SecurityDescriptor> descriptor;
  if (owner_only) {
    auto made = windows::owner_only_security();
    if (!made) return unexpected(made.error());
    descriptor.emplace(std::move(*made));
    attributes.lpSecurityDescriptor = descriptor->get();
  }
  // Given at creation, the access control list holds from the file's first moment.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(windows::last_error());
  return stream_of(handle, _O_WRONLY, "wb");
}

Result<std::FILE*, OsError> open_for_reading(const std::filesystem::path& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(windows::last_error());
  return stream_of(handle, _O_RDONLY, "rb");
}

// Shared for deletion too: rotation renames the file while it is open.
Result<std::FILE*, OsError> open_for_appending(const std::filesystem::path& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(windows::last_error());
  return stream_of(handle, _O_WRONLY | _O_APPEND, "ab");
}

Result<void, OsError> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return unexpected(windows::last_error());
  }
  return {};
}

Result<void, OsError> sync_file(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (!FlushFileBuffers(handle)) return unexpected(windows::last_error());
  return {};
}

// rename_over writes the rename through.
Result<void, OsError> sync_folder(const std::filesystem::path&) { return {}; }

Result<std::vector<ListedEntry>, OsError> list_folder(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty folder still lists "." and ".."; a missing one is an error.
    return unexpected(windows::last_error());
  }
  const std::unique_ptr<void, decltype(&FindClose)> closer(search, &FindClose);
  std::vector<ListedEntry> entries;
  bool failed_last = false;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") entries.emplace_back(std::filesystem::path(name));
    while (!FindNextFileW(search, &found)) {
      if (GetLastError() == ERROR_NO_MORE_FILES || failed_last) return entries;
      entries.emplace_back(unexpected(windows::last_error()));
      failed_last = true;
    }
    failed_last = false;
  }
}

Result<void, OsError> remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return unexpected(windows::last_error());
  return {};
}

}  // namespace vekagent::platform
