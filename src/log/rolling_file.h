#pragma once

// The log file: agent.log in the log folder, with its numbered copies beside it (agent.log.1
// the newest). It starts afresh on a new local day or hour and at a size limit.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/os_error.h"
#include "base/result.h"
#include "platform/local_time.h"

namespace vekagent::log {

enum class Rotation { Daily, Hourly };

// The rotation a lower-cased `rotation` word names; any word but "hourly" means daily.
Rotation rotation_from_word(std::string_view word);

struct LogFileSettings {
  std::filesystem::path directory;  // never created here
  Rotation rotation = Rotation::Daily;
  std::uint64_t max_size = 10'485'760;
  std::uint64_t rotate = 9;  // copies kept; 0 keeps one
};

// The local date and hour of a write, asked once per write.
using LocalClock = std::function<platform::LocalHour()>;
LocalClock system_local_clock();

class RollingFile {
 public:
  // Opens agent.log for appending, creating it when missing.
  static Result<RollingFile, OsError> open(const LogFileSettings& settings, LocalClock clock);

  // Writes one line through the buffer, rotating first when due. A failed rotation is
  // reported on standard error; a line that finds no open file is lost.
  void write(std::string_view line);

  // Hands the buffered lines to the file; a failure is reported on standard error.
  void flush();

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  RollingFile(const LogFileSettings& settings, LocalClock clock, File file, std::uint64_t size);

  bool rotation_due(const platform::LocalHour& now) const;
  void rotate();
  std::optional<OsError> rotate_files();
  std::optional<OsError> shift_copies();
  std::filesystem::path copy_path(std::uint64_t number) const;

  std::filesystem::path path_;
  Rotation rotation_;
  std::uint64_t max_size_;
  std::uint64_t kept_copies_;
  LocalClock clock_;
  File file_;
  std::uint64_t size_;
  std::optional<platform::LocalHour> previous_write_;
};

}  // namespace vekagent::log
