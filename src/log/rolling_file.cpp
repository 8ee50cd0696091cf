#include "log/rolling_file.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/debug.h"
#include "platform/console_output.h"
#include "platform/files.h"

namespace vekagent::log {

namespace {

constexpr std::size_t kWriteBufferSize = 8192;
constexpr std::string_view kFileName = "agent.log";

// Appends, creates when missing, and keeps the descriptor from child processes.
Result<std::FILE*, OsError> open_for_append(const std::filesystem::path& path) {
  auto file = platform::open_for_appending(path);
  if (file) std::setvbuf(*file, nullptr, _IOFBF, kWriteBufferSize);
  return file;
}

bool same_period(Rotation rotation, const platform::LocalHour& a, const platform::LocalHour& b) {
  const bool same_day = a.year == b.year && a.month == b.month && a.day == b.day;
  return rotation == Rotation::Hourly ? same_day && a.hour == b.hour : same_day;
}

// The number of a copy's file name ("agent.log.12" gives 12), written as the rotation writes
// it: decimal without leading zeros.
std::optional<std::uint64_t> copy_number(std::string_view file_name) {
  if (!file_name.starts_with(kFileName) || file_name.substr(kFileName.size(), 1) != ".") return std::nullopt;
  const std::string_view digits = file_name.substr(kFileName.size() + 1);
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

Rotation rotation_from_word(std::string_view word) {
  return word == "hourly" ? Rotation::Hourly : Rotation::Daily;
}

LocalClock system_local_clock() {
  return [] { return platform::local_hour(std::chrono::system_clock::now()); };
}

void RollingFile::FileCloser::operator()(std::FILE* file) const { std::fclose(file); }

Result<RollingFile, OsError> RollingFile::open(const LogFileSettings& settings, LocalClock clock) {
  const std::filesystem::path path = settings.directory / kFileName;
  auto file = open_for_append(path);
  if (!file) return unexpected(file.error());
  std::error_code unreadable;
  const std::uintmax_t size = std::filesystem::file_size(path, unreadable);
  return RollingFile(settings, std::move(clock), File(*file), unreadable ? 0 : size);
}

RollingFile::RollingFile(const LogFileSettings& settings, LocalClock clock, File file, std::uint64_t size)
    : path_(settings.directory / kFileName),
      rotation_(settings.rotation),
      max_size_(settings.max_size),
      kept_copies_(std::max<std::uint64_t>(settings.rotate, 1)),
      clock_(std::move(clock)),
      file_(std::move(file)),
      size_(size) {}

void RollingFile::write(std::string_view line) {
  const platform::LocalHour now = clock_();
  const bool due = rotation_due(now);
  // Taken whether or not the file rotates, so a rotation never resets the time test.
  previous_write_ = now;
  if (due) rotate();
  if (!file_) {
    auto reopened = open_for_append(path_);
    if (!reopened) return;
    file_.reset(*reopened);
  }
  std::fwrite(line.data(), 1, line.size(), file_.get());
  size_ += line.size();
}

void RollingFile::flush() {
  if (!file_) return;
  const auto flushed = platform::flush_stream(file_.get());
  if (flushed) return;
  platform::write_to_stderr(
      fmt::format("WARNING: Failed to write logfile {}: {}\n", display_path(path_), flushed.error().display()));
  std::clearerr(file_.get());
}

bool RollingFile::rotation_due(const platform::LocalHour& now) const {
  if (previous_write_ && !same_period(rotation_, *previous_write_, now)) return true;
  return size_ >= max_size_;
}

void RollingFile::rotate() {
  if (const auto failure = rotate_files()) {
    platform::write_to_stderr(
        fmt::format("WARNING: Failed to rotate logfile {}: {}\n", display_path(path_), failure->display()));
  }
}

// Moves agent.log to agent.log.1 and every copy one number up, dropping the oldest, then
// opens a fresh agent.log. Returns the first failure; the steps after a failed rename still run.
std::optional<OsError> RollingFile::rotate_files() {
  if (file_) {
    if (auto flushed = platform::flush_stream(file_.get()); !flushed) {
      std::clearerr(file_.get());
      return flushed.error();
    }
  }
  file_.reset();
  size_ = 0;
  std::error_code ignored;
  std::filesystem::remove(copy_path(kept_copies_), ignored);
  std::optional<OsError> failure = shift_copies();
  auto reopened = open_for_append(path_);
  if (!reopened) return failure ? failure : reopened.error();
  file_.reset(*reopened);
  return failure;
}

// Renames only the copies that exist, so the work does not grow with the number kept.
std::optional<OsError> RollingFile::shift_copies() {
  std::optional<OsError> failure;
  const auto remember = [&failure](const Result<void, OsError>& renamed) {
    if (!renamed && renamed.error().kind() != ErrorKind::NotFound && !failure) failure = renamed.error();
  };

  const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  const auto listing = platform::list_folder(folder);
  // Without the list the copies that exist are unknown, and agent.log renamed now could
  // replace the newest of them.
  if (!listing && listing.error().kind() != ErrorKind::NotFound) return listing.error();
  std::vector<std::uint64_t> numbers;
  for (const platform::ListedEntry& entry : listing ? *listing : std::span<const platform::ListedEntry>()) {
    if (!entry) return entry.error();
    const auto number = copy_number(display_path(*entry));
    if (number && *number < kept_copies_) numbers.push_back(*number);
  }

  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  for (const std::uint64_t number : numbers) remember(platform::rename_over(copy_path(number), copy_path(number + 1)));
  remember(platform::rename_over(path_, copy_path(1)));
  return failure;
}

std::filesystem::path RollingFile::copy_path(std::uint64_t number) const {
  std::filesystem::path path = path_;
  path += "." + std::to_string(number);
  return path;
}

}  // namespace vekagent::log
