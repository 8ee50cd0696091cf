/*
 * Saves the broker's base64 permissions text as an owner-only file with a random name in the cache
 * folder, reads it back to log its content, and later deletes it, where a failed delete is only
 * logged.
 */
#include "vek/permissions_file.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "log/log.h"
#include "support/base64.h"
#include "support/text_file.h"
#include "vek/log_target.h"

namespace vekagent::vek {

Result<std::filesystem::path, VekError> save_permissions_file(std::string_view permissions_text,
                                                              const std::filesystem::path& cache_folder,
                                                              const RandomSource& random) {
  // The random UUID gives each save its own file name within the cache folder.
  const std::filesystem::path path = cache_folder / ("permissions_file__" + random_uuid(random));
  const auto contents = base64_decode(permissions_text);
  if (!contents || !write_new_file(path, *contents, FileAccess::OwnerOnly)) {
    return unexpected(VekError::invalid_parameters("Failed to save the permissions file"));
  }
  // Reading back as UTF-8 is what turns non-UTF-8 contents into a FileIo error, after the file was
  // already written; the file is left in place then.
  auto read_back = read_utf8_file(path);
  if (!read_back) return unexpected(VekError(VekError::FileIo{FileIoError{path, std::move(read_back.error())}}));
  LOG_DEBUG(kLogTarget, "{} content: {}", display_path(path), *read_back);
  return path;
}

void remove_permissions_file(const std::filesystem::path& path) {
  const auto removed = remove_file(path);
  if (!removed) {
    LOG_WARN(kLogTarget, "Unable to remove permission file {} ({})", display_path(path), removed.error().display());
  }
}

}  // namespace vekagent::vek
