#pragma once

// Whole-file reads and crash-safe replacement of small state files.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"
#include "base/result.h"
#include "platform/files.h"

namespace vekagent {

// The whole file as bytes.
Result<std::string, OsError> read_file(const std::filesystem::path& path);

// The whole file as UTF-8 text. Content that is not UTF-8 fails with an InvalidData error
// "stream did not contain valid UTF-8".
Result<std::string, OsError> read_utf8_file(const std::filesystem::path& path);

enum class FileAccess {
  Default,    // what the process's defaults give a new file
  OwnerOnly,  // readable and writable by the owner only, whatever the umask
};

// Creates a file that must not exist yet and writes `contents` to it. When the write fails,
// the file it created is removed again; one that was there before is left alone.
Result<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view contents,
                                     FileAccess access = FileAccess::Default);

// Deletes a file; a file that is already gone is an error (NotFound).
Result<void, OsError> remove_file(const std::filesystem::path& path);

// A file replaced in place. Once the rename has been made the file is saved, whatever the
// flush of its folder after it gave; a failed flush only leaves the rename to the system's own
// write-back.
struct Replaced {
  std::optional<OsError> folder_not_flushed;
};

using FolderSync = std::function<Result<void, OsError>(const std::filesystem::path& folder)>;

// Writes `contents` to a new temporary file in the same folder and renames it over `path`, so
// a crash leaves either the old file or the new one, never a part of one. The file is synced
// before the rename and the folder after it (with `sync_folder`), so this holds for a power
// cut too.
Result<Replaced, OsError> replace_file(const std::filesystem::path& path, std::string_view contents,
                                       FileAccess access = FileAccess::Default,
                                       const FolderSync& sync_folder = platform::sync_folder);

// Removes the temporary files that replacements in `folder` left behind when they were
// interrupted (a crash or a power cut between the write and the rename), and returns their paths.
std::vector<std::filesystem::path> remove_interrupted_replacements(const std::filesystem::path& folder);

}  // namespace vekagent
