#include "agent/cleanup.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "agent/log_target.h"
#include "base/debug.h"
#include "runtime/blocking.h"
#include "log/log.h"
#include "platform/files.h"

namespace vekagent::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kStaleAfter{59};  // an age beyond this many whole seconds is stale

// The folder, opened so that the pass never leaves it, and the names of its entries.
struct Listing {
  std::shared_ptr<const platform::OpenedFolder> folder;
  std::vector<platform::ListedEntry> names;
};

Result<Listing, OsError> open_listing(const fs::path& path) {
  auto folder = platform::OpenedFolder::open(path);
  if (!folder) return unexpected(folder.error());
  auto opened = std::make_shared<const platform::OpenedFolder>(std::move(*folder));
  auto names = opened->list();
  if (!names) return unexpected(names.error());
  return Listing{std::move(opened), std::move(*names)};
}

void warn(const fs::path& path, const OsError& error) {
  LOG_WARN(kLogTarget, "Error trying to cleanup autorun mapping files: {}", CleanupError{FileIoError{path, error}}.display());
}

}  // namespace

std::string CleanupError::display() const { return "File I/O Error: " + error.display(); }

asio::awaitable<void> cleanup_resources(fs::path folder, asio::any_io_executor blocking) {
  LOG_DEBUG(kLogTarget, "Resources cleanup started");
  auto opening = [folder] { return open_listing(folder); };
  const auto listing = co_await runtime::run_blocking(blocking, std::move(opening));
  if (!listing) {
    warn(folder, listing.error());
    co_return;
  }
  const std::shared_ptr<const platform::OpenedFolder> opened = listing->folder;
  for (const platform::ListedEntry& name : listing->names) {
    // A name the listing could not give ends the pass, as a listing that fails at once does.
    if (!name) {
      warn(folder, name.error());
      co_return;
    }
    const fs::path path = folder / *name;
    LOG_DEBUG(kLogTarget, "Processing autorun mapping file {}", display_path(path));
    auto looking = [opened, name = *name] { return opened->entry(name); };
    auto entry = co_await runtime::run_blocking(blocking, std::move(looking));
    if (!entry) {
      warn(path, entry.error());
      continue;
    }
    // A modification time in the future leaves the entry alone.
    const auto age = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - entry->modified());
    if (age <= kStaleAfter) continue;
    LOG_INFO(kLogTarget, "Removing old autorun mapping file {}", display_path(path));
    auto removal = [opened, checked = std::move(*entry)]() mutable { return opened->remove(std::move(checked)); };
    const auto removed = co_await runtime::run_blocking(blocking, std::move(removal));
    if (!removed) warn(path, removed.error());
  }
}

}  // namespace vekagent::agent
