#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vekagent::platform {

Result<std::FILE*, OsError> create_new_file(const std::filesystem::path& path, bool owner_only) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
  if (descriptor < 0) return unexpected(OsError::last());
  // The umask can only narrow the mode given to open; fchmod makes 0600 exact either way.
  if (owner_only && ::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
    const auto error = OsError::last();
    ::close(descriptor);
    ::unlink(path.c_str());
    return unexpected(error);
  }
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const auto error = OsError::last();
    ::close(descriptor);
    ::unlink(path.c_str());
    return unexpected(error);
  }
  return file;
}

Result<void, OsError> sync_file(std::FILE* file) {
  if (::fsync(::fileno(file)) != 0) return unexpected(OsError::last());
  return {};
}

Result<void, OsError> sync_folder(const std::filesystem::path& folder) {
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return unexpected(OsError::last());
  if (::fsync(descriptor) != 0) {
    const auto error = OsError::last();
    ::close(descriptor);
    return unexpected(error);
  }
  ::close(descriptor);
  return {};
}

Result<void, OsError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return unexpected(OsError::last());
  return {};
}

}  // namespace vekagent::platform
