#pragma once

// A permissions file saved for one tool command. It holds the session's permissions, so it
// must not outlive the command on any path: removed once the tool has returned, and at once
// when the request ends early (cancelled while the tool runs).

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "vek/vek_error.h"

namespace vekagent::requests {

class SavedPermissionsFile {
 public:
  // Decodes the broker's base64 text into a new file of `cache_folder` on the blocking pool.
  // A file whose content does not read back is removed before the error is returned, and so
  // is a file saved for a request that was cancelled meanwhile.
  static boost::asio::awaitable<Result<SavedPermissionsFile, vek::VekError>> save(
      std::string permissions_text, std::filesystem::path cache_folder, boost::asio::any_io_executor blocking);

  SavedPermissionsFile(SavedPermissionsFile&& other) noexcept;
  SavedPermissionsFile& operator=(SavedPermissionsFile&&) = delete;
  // Removes the file on the calling thread unless remove() has taken it: only an early end
  // gets here with the file held.
  ~SavedPermissionsFile();

  const std::filesystem::path& path() const { return path_; }

  // Removes the file on the blocking pool; a failure is logged.
  boost::asio::awaitable<void> remove(boost::asio::any_io_executor blocking);

 private:
  explicit SavedPermissionsFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  bool held_ = true;
};

}  // namespace vekagent::requests
