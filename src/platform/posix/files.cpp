/*
 * POSIX file operations through open, stdio and descriptors, each failure turned into an OsError
 * from errno. Both folder listings, by path and through an opened folder, go through list_entries,
 * which owns the DIR stream and closes it on every return. OpenedFolder keeps a descriptor of its
 * folder, opened without following a final link, and resolves entry names against that descriptor
 * with fstatat and unlinkat, so later calls reach that folder rather than whatever its path names
 * by then. New files are created exclusively, and one that cannot be set up is removed again.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/posix/fd.h"
#include "platform/system_errors.h"

namespace vekagent::platform {
namespace {

// The entries of an opened listing, which it closes; an error when it could not be opened.
Result<std::vector<ListedEntry>, OsError> list_entries(DIR* opened) {
  // A failed opendir or fdopendir leaves the pointer null, and no deleter runs for it; errno from
  // that call is still current and becomes the error.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opened, &::closedir);
  if (!listing) return unexpected(last_os_error());
  std::vector<ListedEntry> entries;
  bool failed_last = false;
  for (;;) {
    // readdir returns null both at the end and on failure, so errno is cleared before each call
    // and only a set errno means an error.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      // A failure becomes an entry of its own and the loop tries once more; a second failure in a
      // row ends the listing, so a stream that keeps failing cannot loop forever.
      if (errno == 0 || failed_last) break;
      entries.emplace_back(unexpected(last_os_error()));
      failed_last = true;
      continue;
    }
    failed_last = false;
    const std::string_view name = entry->d_name;
    // The self and parent entries are left out; every other name, folders included, is listed.
    if (name != "." && name != "..") entries.emplace_back(std::filesystem::path(name));
  }
  return entries;
}

}  // namespace

Result<std::FILE*, OsError> create_new_file(const std::filesystem::path& path, bool owner_only) {
  // With O_CREAT, O_EXCL fails when anything already has that name, a link too, so an existing
  // file is never opened; the mode is 0600 or 0666 before the umask.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
  if (descriptor < 0) return unexpected(last_os_error());
  // The umask can only narrow the mode given to open; fchmod makes 0600 exact either way.
  if (owner_only && ::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
    // The error is saved first because close and unlink may overwrite errno; the file just created
    // is removed rather than left behind with the wrong mode.
    const auto error = last_os_error();
    ::close(descriptor);
    ::unlink(path.c_str());
    return unexpected(error);
  }
  // From here the FILE owns the descriptor, and fclose closes it.
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const auto error = last_os_error();
    ::close(descriptor);
    ::unlink(path.c_str());
    return unexpected(error);
  }
  return file;
}

Result<std::FILE*, OsError> open_for_reading(const std::filesystem::path& path) {
  // The glibc "e" mode letter sets close-on-exec, so child processes do not inherit the stream.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return unexpected(last_os_error());
  return file;
}

Result<std::FILE*, OsError> open_for_appending(const std::filesystem::path& path) {
  // Appends, creating the file when it is missing; "e" again makes the descriptor close-on-exec.
  std::FILE* file = std::fopen(path.c_str(), "abe");
  if (file == nullptr) return unexpected(last_os_error());
  return file;
}

Result<void, OsError> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // On POSIX the rename replaces an existing target in one step when both names are on the same
  // file system.
  if (std::rename(from.c_str(), to.c_str()) != 0) return unexpected(last_os_error());
  return {};
}

Result<void, OsError> sync_file(std::FILE* file) {
  // Only the descriptor is synced: data still in the FILE's own buffer must be flushed by the
  // caller first.
  if (::fsync(::fileno(file)) != 0) return unexpected(last_os_error());
  return {};
}

Result<void, OsError> sync_folder(const std::filesystem::path& folder) {
  // An empty folder means the current one, as for a file name without a folder part; syncing the
  // folder makes a created or renamed entry in it durable.
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return unexpected(last_os_error());
  if (::fsync(descriptor) != 0) {
    const auto error = last_os_error();
    ::close(descriptor);
    return unexpected(error);
  }
  ::close(descriptor);
  return {};
}

Result<std::vector<ListedEntry>, OsError> list_folder(const std::filesystem::path& folder) {
  // Unlike OpenedFolder::open, opendir follows a link at the path.
  return list_entries(::opendir(folder.c_str()));
}

Result<void, OsError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return unexpected(last_os_error());
  return {};
}

// The opened folder's descriptor, closed when the OpenedFolder and its State go.
struct OpenedFolder::State {
  Fd folder;
};

OpenedFolder::OpenedFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpenedFolder::OpenedFolder(OpenedFolder&&) noexcept = default;
OpenedFolder& OpenedFolder::operator=(OpenedFolder&&) noexcept = default;
OpenedFolder::~OpenedFolder() = default;

Result<OpenedFolder, OsError> OpenedFolder::open(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link in the folder's own place; the folders above it are the system's.
  Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return unexpected(last_os_error());
  return OpenedFolder(std::make_unique<State>(State{std::move(folder)}));
}

Result<std::vector<ListedEntry>, OsError> OpenedFolder::list() const {
  // The listing reads through a descriptor of its own, which closedir closes, from the start.
  const int copy = ::fcntl(state_->folder.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return unexpected(last_os_error());
  DIR* listing = ::fdopendir(copy);
  // Until fdopendir succeeds the duplicate has no owner and must be closed here by hand.
  if (listing == nullptr) {
    const auto error = last_os_error();
    ::close(copy);
    return unexpected(error);
  }
  ::rewinddir(listing);
  return list_entries(listing);
}

Result<FolderEntry, OsError> OpenedFolder::entry(const std::filesystem::path& name) const {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW gives the link's own status, so a link to a folder is reported as not a
  // folder.
  if (::fstatat(state_->folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return unexpected(last_os_error());
  }
  FolderEntry entry;
  entry.name_ = name;
  // Seconds plus nanoseconds since the epoch, cast to the clock's tick; e.g. 1 s and 500000000 ns
  // become 1.5 s.
  entry.modified_ = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  entry.is_folder_ = S_ISDIR(status.st_mode);
  return entry;
}

// unlinkat without AT_REMOVEDIR refuses a folder itself (EISDIR).
Result<void, OsError> OpenedFolder::remove(FolderEntry entry) const {
  // The name is resolved against the opened folder's descriptor, not against any path.
  if (::unlinkat(state_->folder.get(), entry.name_.c_str(), 0) != 0) return unexpected(last_os_error());
  return {};
}

}  // namespace vekagent::platform
