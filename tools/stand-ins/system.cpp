// The stand-ins' only code that differs between Linux and Windows.

#include "system.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/utf8.h"
#include "text.h"

#ifdef _WIN32

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace vekagent::standins::system {
namespace {

// UTF-16 as text, a lone surrogate kept as its three bytes.
std::string from_wide(std::wstring_view wide) {
  std::string text;
  // Pairs a high surrogate with the low one after it; any other unit, a lone surrogate too, goes
  // out as its own code point.
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t code = static_cast<char16_t>(wide[i]);
    const auto next = i + 1 < wide.size() ? static_cast<char16_t>(wide[i + 1]) : u'\0';
    if (code >= 0xD800 && code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    append_utf8(text, code);
  }
  return text;
}

std::wstring to_wide(std::string_view text) {
  std::wstring wide;
  for (size_t at = 0; at < text.size();) {
    const char32_t code = next_code_point(text, at);
    // This is the inverse of from_wide: 0x1F600 gives D83D and DE00. Code points below 0x10000,
    // among them the U+DC80…U+DCFF of escaped bytes, stay one unit, so a lone surrogate read by
    // from_wide comes back unchanged.
    if (code >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
  }
  return wide;
}

// GetLastError must still hold the failed call's error, so this is called right after that call.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace

void prepare_standard_streams() {
  // Binary mode stops the C library turning "\n" into "\r\n"; standard input is left as it is.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  // The wide command line is split again instead of using argv, whose bytes are in the ANSI code
  // page; argc and argv go unused here.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) fail("reading the command line");
  std::vector<std::string> texts;
  // Starts from 1, skipping the program's name.
  for (int i = 1; i < count; ++i) texts.push_back(from_wide(wide[i]));
  // The array that CommandLineToArgvW returns is freed with LocalFree.
  LocalFree(wide);
  return texts;
}

std::optional<std::string> environment(const char* name) {
  const wchar_t* value = _wgetenv(to_wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return from_wide(value);
}

std::filesystem::path file_path(std::string_view text) { return std::filesystem::path(to_wide(text)); }

std::filesystem::path program_folder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    // GetModuleFileNameW returns the buffer's full size when the name was cut, so the buffer
    // doubles (260, 520, …) until the length comes out smaller.
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) fail("finding the program's file");
    if (length < name.size()) return std::filesystem::path(name.substr(0, length)).parent_path();
    name.resize(name.size() * 2);
  }
}

// The files are closed before the helper starts, the one child that inherits handles.
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  // The mode is widened too, since _wfopen takes both arguments as UTF-16.
  return _wfopen(path.c_str(), to_wide(mode).c_str());
}

ExclusiveLock::ExclusiveLock(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("opening the lock file");
  OVERLAPPED whole{};
  // Without LOCKFILE_FAIL_IMMEDIATELY this blocks until the lock is free; offset 0 from the zeroed
  // OVERLAPPED and the largest length cover the whole file.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    // Read before CloseHandle, which could overwrite it.
    const DWORD error = GetLastError();
    CloseHandle(file);
    throw std::system_error(static_cast<int>(error), std::system_category(), "locking the state");
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

// Closing the file's last handle releases the lock.
ExclusiveLock::~ExclusiveLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

int process_id() { return static_cast<int>(GetCurrentProcessId()); }

int start_helper() {
  const std::wstring program = (program_folder() / L"sleep.exe").wstring();
  // CreateProcessW may write into the command line, so it must be a modifiable buffer.
  std::wstring command_line = L"sleep infinity";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // The helper gets this process's standard handles; inheriting them needs TRUE for
  // bInheritHandles below.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // Without CREATE_BREAKAWAY_FROM_JOB the helper belongs to the job this process belongs to,
  // and ends with it.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    fail("starting the helper");
  }
  // Only the id is returned, so both handles are closed here.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<int>(started.dwProcessId);
}

std::optional<int> terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO console{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &console)) return std::nullopt;
  // The visible window's width, both ends included: Left 0 and Right 119 give 120.
  return console.srWindow.Right - console.srWindow.Left + 1;
}

}  // namespace vekagent::standins::system

#else

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern char** environ;

namespace vekagent::standins::system {

// Linux does no newline translation, so there is nothing to prepare.
void prepare_standard_streams() {}

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> texts;
  // Bytes that are not UTF-8 are kept as escaped code points, and file_path turns them back into
  // the same bytes.
  for (int i = 1; i < argc; ++i) texts.push_back(text_from_bytes(argv[i]));
  return texts;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return text_from_bytes(value);
}

std::filesystem::path file_path(std::string_view text) { return std::filesystem::path(bytes_from_text(text)); }

// The link resolves to the running binary even when it was started through another link.
std::filesystem::path program_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  // With glibc, "e" opens the file with O_CLOEXEC, so the helper started later does not inherit
  // it.
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

ExclusiveLock::ExclusiveLock(const std::filesystem::path& path) {
  // The lock file holds nothing, so O_TRUNC loses nothing; O_CLOEXEC keeps the helper from
  // inheriting the descriptor and the lock with it.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) throw std::system_error(errno, std::generic_category(), "opening the lock file");
  // A signal during the wait makes flock fail with EINTR, and the wait then starts over.
  while (::flock(file, LOCK_EX) != 0) {
    if (errno != EINTR) {
      // errno is saved before close, which can change it.
      const int error = errno;
      ::close(file);
      throw std::system_error(error, std::generic_category(), "locking the state");
    }
  }
  handle_ = file;
}

// Closing the descriptor releases the lock.
ExclusiveLock::~ExclusiveLock() { ::close(static_cast<int>(handle_)); }

int process_id() { return static_cast<int>(::getpid()); }

int start_helper() {
  char program[] = "sleep";
  char duration[] = "infinity";
  char* argv[] = {program, duration, nullptr};
  pid_t helper = 0;
  // posix_spawnp searches PATH for "sleep" and reports a failure as its return value, not through
  // errno.
  if (const int error = ::posix_spawnp(&helper, program, nullptr, nullptr, argv, environ); error != 0) {
    throw std::system_error(error, std::generic_category(), "starting the helper");
  }
  return static_cast<int>(helper);
}

std::optional<int> terminal_columns() {
  winsize size{};
  // This fails when standard output is no terminal, which gives none.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace vekagent::standins::system

#endif
