// Windows errors with the system's own message: FormatMessageW in UTF-16, in the language the
// system speaks, turned into UTF-8, never through the ANSI code page.

#include "platform/system_errors.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include <boost/system/error_code.hpp>

#include "platform/stream_error.h"
#include "platform/windows_message.h"

namespace vekagent::platform {
namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) return "Unknown error";
  const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  return windows_message_text(std::wstring_view(buffer, length));
}

// The kind through the errno value that the code stands for.
ErrorKind kind_of(int code) {
  return error_kind_of_errno(boost::system::system_category().default_error_condition(code).value());
}

// The Windows error that an errno value of the C and C++ libraries stands for, where one does.
std::optional<DWORD> windows_code_of_errno(int code) {
  switch (code) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTDIR: return ERROR_DIRECTORY;
    default: return std::nullopt;
  }
}

}  // namespace

OsError os_error_from_code(int code) {
  return OsError::with_message(code, kind_of(code), system_message(static_cast<DWORD>(code)));
}

OsError last_os_error() { return os_error_from_code(static_cast<int>(GetLastError())); }

OsError os_error_from(const std::error_code& error) {
  if (error.category() != std::generic_category()) return os_error_from_code(error.value());
  if (const auto code = windows_code_of_errno(error.value())) return os_error_from_code(static_cast<int>(*code));
  return OsError::from_errno(error.value());
}

// The C library keeps the system's error of a failed call beside the errno it made of it, and
// never clears it itself.
void clear_stream_error() {
  _doserrno = 0;
  errno = 0;
}

OsError last_stream_error() {
  if (_doserrno != 0) return os_error_from_code(static_cast<int>(_doserrno));
  return os_error_from(std::error_code(errno, std::generic_category()));
}

}  // namespace vekagent::platform
