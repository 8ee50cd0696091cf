// The C library's stream calls, with the system's error of a failed one.

#include <cstdio>

#include "platform/files.h"
#include "platform/stream_error.h"

namespace vekagent::platform {

// Writes every byte and then flushes, so an error held back in the stream's buffer shows here; a
// short write or a failed flush gives the system's error.
Result<void, OsError> write_stream(std::FILE* file, std::string_view bytes) {
  clear_stream_error();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0) {
    return unexpected(last_stream_error());
  }
  return {};
}

Result<void, OsError> flush_stream(std::FILE* file) {
  clear_stream_error();
  if (std::fflush(file) != 0) return unexpected(last_stream_error());
  return {};
}

Result<void, OsError> close_stream(std::FILE* file) {
  clear_stream_error();
  if (std::fclose(file) != 0) return unexpected(last_stream_error());
  return {};
}

Result<std::string, OsError> read_stream(std::FILE* file) {
  clear_stream_error();
  std::string contents;
  char buffer[8192];
  // A short read ends the loop, at end of file or on an error; ferror below tells the two apart,
  // and on an error the bytes read so far are dropped.
  for (;;) {
    const size_t count = std::fread(buffer, 1, sizeof buffer, file);
    contents.append(buffer, count);
    if (count < sizeof buffer) break;
  }
  if (std::ferror(file)) return unexpected(last_stream_error());
  return contents;
}

}  // namespace vekagent::platform
