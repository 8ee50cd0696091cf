#include "agent/cleanup.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "agent/log_target.h"
#include "base/debug.h"
#include "runtime/blocking.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/system_errors.h"

namespace vekagent::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using FileClock = fs::file_time_type::clock;

constexpr std::chrono::seconds kStaleAfter{59};  // an age beyond this many whole seconds is stale

Result<std::vector<fs::path>, OsError> list_folder(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return unexpected(platform::os_error_from(error));
  return entries;
}

// The entry's modification time, links followed.
Result<fs::file_time_type, OsError> modified_at(const fs::path& entry) {
  std::error_code error;
  const auto time = fs::last_write_time(entry, error);
  if (error) return unexpected(platform::os_error_from(error));
  return time;
}

void warn(const fs::path& path, const OsError& error) {
  LOG_WARN(kLogTarget, "Error trying to cleanup autorun mapping files: {}", CleanupError{FileIoError{path, error}}.display());
}

}  // namespace

std::string CleanupError::display() const { return "File I/O Error: " + error.display(); }

asio::awaitable<void> cleanup_resources(fs::path folder, asio::any_io_executor blocking) {
  LOG_DEBUG(kLogTarget, "Resources cleanup started");
  auto listing = [folder] { return list_folder(folder); };
  auto entries = co_await runtime::run_blocking(blocking, std::move(listing));
  if (!entries) {
    warn(folder, entries.error());
    co_return;
  }
  for (const fs::path& entry : *entries) {
    LOG_DEBUG(kLogTarget, "Processing autorun mapping file {}", display_path(entry));
    auto reading = [entry] { return modified_at(entry); };
    const auto modified = co_await runtime::run_blocking(blocking, std::move(reading));
    if (!modified) {
      warn(entry, modified.error());
      continue;
    }
    // A modification time in the future leaves the entry alone.
    const auto age = std::chrono::floor<std::chrono::seconds>(FileClock::now() - *modified);
    if (age <= kStaleAfter) continue;
    LOG_INFO(kLogTarget, "Removing old autorun mapping file {}", display_path(entry));
    auto removal = [entry] { return platform::remove_file(entry); };
    const auto removed = co_await runtime::run_blocking(blocking, std::move(removal));
    if (!removed) warn(entry, removed.error());
  }
}

}  // namespace vekagent::agent
