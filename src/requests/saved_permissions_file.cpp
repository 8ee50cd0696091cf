#include "requests/saved_permissions_file.h"

#include <utility>
#include <variant>

#include "base/os_error.h"
#include "runtime/blocking.h"
#include "vek/permissions_file.h"

namespace vekagent::requests {

namespace asio = boost::asio;

asio::awaitable<Result<SavedPermissionsFile, vek::VekError>> SavedPermissionsFile::save(
    std::string permissions_text, std::filesystem::path cache_folder, asio::any_io_executor blocking) {
  // The pool builds the owner itself: when the request is cancelled before the save returns,
  // the owner is dropped on the pool and takes the file with it.
  auto save = [text = std::move(permissions_text),
               folder = std::move(cache_folder)]() -> Result<SavedPermissionsFile, vek::VekError> {
    auto saved = vek::save_permissions_file(text, folder);
    if (saved) return SavedPermissionsFile(std::move(*saved));
    // Written but unreadable: nothing will hand it to the tool.
    if (const auto* unreadable = std::get_if<vek::VekError::FileIo>(&saved.error().variant())) {
      vek::remove_permissions_file(unreadable->error.filename);
    }
    return unexpected(std::move(saved.error()));
  };
  co_return co_await runtime::run_blocking(std::move(blocking), std::move(save));
}

SavedPermissionsFile::SavedPermissionsFile(SavedPermissionsFile&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

SavedPermissionsFile::~SavedPermissionsFile() {
  if (held_) vek::remove_permissions_file(path_);
}

asio::awaitable<void> SavedPermissionsFile::remove(asio::any_io_executor blocking) {
  if (!std::exchange(held_, false)) co_return;
  auto remove = [path = path_]() -> Result<void, OsError> {
    vek::remove_permissions_file(path);
    return {};
  };
  co_await runtime::run_blocking(std::move(blocking), std::move(remove));
}

}  // namespace vekagent::requests
