// Files through the Windows API, handed to the C library as FILE streams. Every handle is made
// uninheritable, so that no child process holds an agent's file.

#include "platform/files.h"

#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/stream_error.h"
#include "platform/system_errors.h"
#include "platform/windows/file_handles.h"
#include "platform/windows/handle.h"
#include "platform/windows/security.h"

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

// ERROR_REPARSE_POINT_ENCOUNTERED, which MinGW's headers lack: the system's error for a reparse
// point met where none is to be followed.
constexpr DWORD kReparsePointEncountered = 4395;

// The system's error of that code, for a refusal of our own that reads as the system's.
OsError error_of(DWORD code) { return os_error_from_code(static_cast<int>(code)); }

// A folder opened for listing. Unless `follow_link`, a folder that is itself a link (a reparse
// point: a junction, a symbolic link) is refused, with the system's error for a reparse point met
// where none is to be followed. A missing folder reads as the system's own listing reads it
// (FindFirstFileW): the path is not found; a file as a name that is no folder's.
Result<windows::Handle, OsError> open_folder(const std::filesystem::path& path, bool follow_link) {
  const HANDLE opened =
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return unexpected(GetLastError() == ERROR_FILE_NOT_FOUND ? error_of(ERROR_PATH_NOT_FOUND) : last_os_error());
  }
  windows::Handle folder(opened);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(opened, &information)) return unexpected(last_os_error());
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !follow_link) {
    return unexpected(error_of(kReparsePointEncountered));
  }
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return unexpected(error_of(ERROR_DIRECTORY));
  return folder;
}

// The entries of an opened folder, from its first on.
Result<std::vector<ListedEntry>, OsError> list_entries(HANDLE folder) {
  std::vector<ListedEntry> entries;
  // Aligned for the records, which start on 8-byte boundaries within it.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
  bool failed_last = false;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, batch, buffer.data(), bytes)) {
      // A folder without even "." and ".." (a drive's root) may find no file at all.
      const DWORD error = GetLastError();
      const bool none = error == ERROR_FILE_NOT_FOUND && batch == FileIdBothDirectoryRestartInfo;
      if (error == ERROR_NO_MORE_FILES || none || failed_last) return entries;
      entries.emplace_back(unexpected(last_os_error()));
      failed_last = true;
      continue;
    }
    batch = FileIdBothDirectoryInfo;
    failed_last = false;
    const auto* record = reinterpret_cast<const std::byte*>(buffer.data());
    for (;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      const std::wstring_view name(found->FileName, found->FileNameLength / sizeof(WCHAR));
      if (name != L"." && name != L"..") entries.emplace_back(std::filesystem::path(name));
      if (found->NextEntryOffset == 0) break;
      record += found->NextEntryOffset;
    }
  }
}

// The file of that name relative to an open handle, itself when a link, with every sharing
// allowed; an empty name opens again the file that `root` is open on, as ReOpenFile does. The
// handle carries `access` and SYNCHRONIZE (for its synchronous I/O) alone.
Result<windows::Handle, OsError> open_relative(HANDLE root, std::wstring name, ACCESS_MASK access) {
  UNICODE_STRING object_name{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                             static_cast<USHORT>(name.size() * sizeof(WCHAR)), name.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK status_block{};
  HANDLE opened = nullptr;
  const NTSTATUS status =
      NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status_block, nullptr, 0, kShareAll, FILE_OPEN,
                   FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return unexpected(error_of(RtlNtStatusToDosError(status)));
  return windows::Handle(opened);
}

// What tells one file from every other: its volume and its index there. The file information
// includes the basic information, which needs FILE_READ_ATTRIBUTES on the handle.
Result<std::array<DWORD, 3>, OsError> file_identity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return unexpected(last_os_error());
  return std::array<DWORD, 3>{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                              information.nFileIndexLow};
}

// 100-nanosecond ticks since 1601, as the system clock's time.
std::chrono::system_clock::time_point system_time(FILETIME time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  constexpr std::int64_t kTicksBefore1970 = 116'444'736'000'000'000;
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(ticks - kTicksBefore1970)));
}

}  // namespace

namespace windows {

Result<Handle, OsError> open_again_for_deletion(HANDLE looked_at) {
  return open_relative(looked_at, L"", DELETE | FILE_READ_ATTRIBUTES);
}

}  // namespace windows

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
  if (handle == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  return stream_of(handle, _O_WRONLY, "wb");
}

Result<std::FILE*, OsError> open_for_reading(const std::filesystem::path& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  return stream_of(handle, _O_RDONLY, "rb");
}

// Shared for deletion too: rotation renames the file while it is open.
Result<std::FILE*, OsError> open_for_appending(const std::filesystem::path& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  return stream_of(handle, _O_WRONLY | _O_APPEND, "ab");
}

Result<void, OsError> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return unexpected(last_os_error());
  }
  return {};
}

Result<void, OsError> sync_file(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (!FlushFileBuffers(handle)) return unexpected(last_os_error());
  return {};
}

// rename_over writes the rename through.
Result<void, OsError> sync_folder(const std::filesystem::path&) { return {}; }

Result<std::vector<ListedEntry>, OsError> list_folder(const std::filesystem::path& folder) {
  const auto opened = open_folder(folder, true);
  if (!opened) return unexpected(opened.error());
  return list_entries(opened->get());
}

Result<void, OsError> remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return unexpected(last_os_error());
  return {};
}

struct OpenedFolder::State {
  windows::Handle folder;
};

OpenedFolder::OpenedFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpenedFolder::OpenedFolder(OpenedFolder&&) noexcept = default;
OpenedFolder& OpenedFolder::operator=(OpenedFolder&&) noexcept = default;
OpenedFolder::~OpenedFolder() = default;

Result<OpenedFolder, OsError> OpenedFolder::open(const std::filesystem::path& path) {
  auto folder = open_folder(path, false);
  if (!folder) return unexpected(folder.error());
  return OpenedFolder(std::make_unique<State>(State{std::move(*folder)}));
}

Result<std::vector<ListedEntry>, OsError> OpenedFolder::list() const { return list_entries(state_->folder.get()); }

Result<FolderEntry, OsError> OpenedFolder::entry(const std::filesystem::path& name) const {
  // Only its attributes are read (the file information here and in remove, which needs no more),
  // a right that no other program's sharing refuses or is refused by.
  auto opened = open_relative(state_->folder.get(), name.wstring(), FILE_READ_ATTRIBUTES);
  if (!opened) return unexpected(opened.error());
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(opened->get(), &information)) return unexpected(last_os_error());
  FolderEntry entry;
  entry.handle_ = std::move(*opened);
  entry.name_ = name;
  entry.modified_ = system_time(information.ftLastWriteTime);
  entry.is_folder_ = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return entry;
}

// The file that was looked at, opened again from its own handle for its deletion: a program
// that holds it without sharing its deletion refuses this, and is not disturbed. The entry goes
// when that handle, marked for deletion, closes on return. A folder is refused as DeleteFileW
// refuses it.
Result<void, OsError> OpenedFolder::remove(FolderEntry entry) const {
  if (entry.is_folder_) return unexpected(error_of(ERROR_ACCESS_DENIED));
  const auto deletable = windows::open_again_for_deletion(entry.handle_.get());
  if (!deletable) return unexpected(deletable.error());
  // Windows opens the same file again; a file system that reopens by name (Wine's) may reach
  // whatever file has the name now, and that one is not deleted.
  const auto looked_at = file_identity(entry.handle_.get());
  if (!looked_at) return unexpected(looked_at.error());
  const auto reopened = file_identity(deletable->get());
  if (!reopened) return unexpected(reopened.error());
  if (*reopened != *looked_at) return unexpected(error_of(ERROR_FILE_NOT_FOUND));
  // The disposition needs DELETE, which the handle was opened with.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(deletable->get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
    return unexpected(last_os_error());
  }
  return {};
}

}  // namespace vekagent::platform
