#pragma once

// The periodic clean-up of the autorun-mapping folder: entries older than a minute go.

#include <filesystem>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "support/file_io_error.h"

namespace vekagent::agent {

// What stopped the listing of the folder or the clean-up of one of its entries.
struct CleanupError {
  FileIoError error;

  // "File I/O Error: path: error"
  std::string display() const;
};

// One pass over `folder`: every entry whose age in whole seconds exceeds 59 is removed as a
// file. An entry that cannot be looked at or removed is logged and passed over, and so is one
// modified in the future (it is not stale); only a folder that cannot be listed ends the pass
// early. No link is followed: a folder that is a link (or a junction) is not listed, and an
// entry that is a link is judged by its own age and removed itself. File work runs on
// `blocking`.
boost::asio::awaitable<void> cleanup_resources(std::filesystem::path folder, boost::asio::any_io_executor blocking);

}  // namespace vekagent::agent
