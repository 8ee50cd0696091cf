#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::platform {

// Creates a file that must not exist yet and opens it for writing (not inherited by child
// processes). With `owner_only` the file is readable and writable by its owner alone from the
// moment it exists, whatever the umask.
Result<std::FILE*, OsError> create_new_file(const std::filesystem::path& path, bool owner_only);

// Opens an existing file for reading (not inherited by child processes).
Result<std::FILE*, OsError> open_for_reading(const std::filesystem::path& path);

// Opens a file for appending, creating it when missing (not inherited by child processes). The
// file may be renamed while it is open, as a log file is when it rotates.
Result<std::FILE*, OsError> open_for_appending(const std::filesystem::path& path);

// Calls on the streams these functions open, each failure as the system's error.
// Writes all of `bytes` and hands them to the system.
Result<void, OsError> write_stream(std::FILE* file, std::string_view bytes);
Result<void, OsError> flush_stream(std::FILE* file);
// Closes the stream whatever the result.
Result<void, OsError> close_stream(std::FILE* file);
// Everything from the stream's position to its end.
Result<std::string, OsError> read_stream(std::FILE* file);

// Renames `from` to `to`, replacing a file of that name in one step. On Windows the rename is
// written through to the storage device before it returns.
Result<void, OsError> rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes what the system holds of a flushed file through to the storage device.
Result<void, OsError> sync_file(std::FILE* file);

// Writes a folder's entries (a rename into it) through to the storage device; nothing to do
// where rename_over writes through.
Result<void, OsError> sync_folder(const std::filesystem::path& folder);

// One entry of a folder's listing: its name, or the error the listing gave in its place.
using ListedEntry = Result<std::filesystem::path, OsError>;

// The entries of a folder in the order the system lists them, without "." and "..". An entry
// the system cannot list stands as its error and the listing goes on past it; a listing that
// fails twice in a row cannot move on, and ends there.
Result<std::vector<ListedEntry>, OsError> list_folder(const std::filesystem::path& folder);

// Removes the entry as a file: a folder is refused, whether or not it is empty.
Result<void, OsError> remove_file(const std::filesystem::path& path);

// An entry of an OpenedFolder as it was looked at: the entry itself, a link not followed.
class FolderEntry {
 public:
  // When the entry itself was last modified.
  std::chrono::system_clock::time_point modified() const { return modified_; }

 private:
  friend class OpenedFolder;
  std::filesystem::path name_;
  std::chrono::system_clock::time_point modified_;
  bool is_folder_ = false;        // a folder proper, not a link to one
  std::shared_ptr<void> handle_;  // Windows: the entry's own handle, for its attributes alone
};

// A folder opened to work on its own entries without ever leaving it: a folder that is itself a
// link (on Windows a junction or any other reparse point) is refused, and its entries are looked
// at and removed through the opened folder, never through its path again, so that a folder
// replaced by a link after it was opened leads nowhere else.
class OpenedFolder {
 public:
  static Result<OpenedFolder, OsError> open(const std::filesystem::path& path);

  OpenedFolder(OpenedFolder&&) noexcept;
  OpenedFolder& operator=(OpenedFolder&&) noexcept;
  ~OpenedFolder();

  // The names of its entries, as list_folder gives them.
  Result<std::vector<ListedEntry>, OsError> list() const;
  // The entry of that name, looked at without following it when it is a link, and without
  // keeping any other program from opening it meanwhile (Windows: its attributes alone are read).
  Result<FolderEntry, OsError> entry(const std::filesystem::path& name) const;
  // Removes the entry as a file, as it was looked at: a folder is refused, whether or not it is
  // empty; a link goes and what it names stays. On Windows the file is opened for its deletion
  // again from the entry, never by its name, and a file that another program holds without
  // sharing its deletion stays, with the system's sharing violation.
  Result<void, OsError> remove(FolderEntry entry) const;

 private:
  struct State;
  explicit OpenedFolder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vekagent::platform
