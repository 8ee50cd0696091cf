// A console shows UTF-16 whatever its code page; the bytes of a file or a pipe go as they are.

#include "platform/console_output.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/windows/wide.h"

namespace vekagent::platform {
namespace {

// WriteConsoleW takes a bounded number of units at a time.
constexpr size_t kConsoleChunk = 8192;

void write_to(std::FILE* stream, DWORD standard_handle, std::string_view text) {
  std::fflush(stream);
  const HANDLE handle = GetStdHandle(standard_handle);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return;
  }
  const std::wstring wide = windows::to_wide(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min(kConsoleChunk, wide.size() - done));
    if (!WriteConsoleW(handle, wide.data() + done, count, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace

void write_to_stdout(std::string_view text) { write_to(stdout, STD_OUTPUT_HANDLE, text); }
void write_to_stderr(std::string_view text) { write_to(stderr, STD_ERROR_HANDLE, text); }

}  // namespace vekagent::platform
