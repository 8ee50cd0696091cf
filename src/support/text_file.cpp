/*
 * Reads whole files and writes small state files so that a crash leaves no half-written file in
 * place. A new file is created, written and synced before it is closed. A replacement writes such
 * a file under a random temporary name beside the target, renames it over the target, then syncs
 * the folder. Temporaries left by an interrupted replacement keep the name pattern that
 * is_temporary_name checks, so remove_interrupted_replacements can find and delete them.
 */
#include "support/text_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "base/path_text.h"
#include "platform/files.h"
#include "support/unicode.h"

namespace vekagent {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A name beside the target that no other writer picks: "." + the target's name + "." + 16
// hexadecimal digits + ".tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::random_device random;
  // Two 32-bit draws fill the 64 bits that the 16 hexadecimal digits show.
  const auto suffix = (static_cast<uint64_t>(random()) << 32) | random();
  std::filesystem::path name = ".";
  name += path.filename();
  name += fmt::format(".{:016x}.tmp", suffix);
  return path.parent_path() / name;
}

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kDigits = 16;
  // ".state.0123456789abcdef.tmp" passes: without ".tmp" it is 23 bytes, the byte before the last
  // 16 is '.', and the digits are lowercase hexadecimal as {:016x} writes them.
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  if (name.size() < 1 + 1 + 1 + kDigits) return false;  // ".", a name, "." and the digits
  const std::string_view digits = name.substr(name.size() - kDigits);
  return name[name.size() - kDigits - 1] == '.' &&
         std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Fills a file just created, makes its contents durable and closes it.
Result<void, OsError> fill(File file, std::string_view contents) {
  // On an early return the File deleter still closes the stream.
  if (auto written = platform::write_stream(file.get(), contents); !written) return written;
  if (auto synced = platform::sync_file(file.get()); !synced) return synced;
  // Ownership is released so that the close goes through close_stream and its error is returned,
  // instead of being dropped by the deleter.
  return platform::close_stream(file.release());
}

}  // namespace

Result<std::string, OsError> read_file(const std::filesystem::path& path) {
  auto opened = platform::open_for_reading(path);
  if (!opened) return unexpected(opened.error());
  // Closes the stream when the function returns, whether or not the read succeeds.
  const File file(*opened);
  return platform::read_stream(file.get());
}

Result<std::string, OsError> read_utf8_file(const std::filesystem::path& path) {
  auto contents = read_file(path);
  if (!contents) return contents;
  if (!is_valid_utf8(*contents)) {
    return unexpected(OsError::custom(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return contents;
}

Result<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view contents,
                                     FileAccess access) {
  // When creation fails nothing is removed, so a file that was already there is left alone.
  auto created = platform::create_new_file(path, access == FileAccess::OwnerOnly);
  if (!created) return unexpected(created.error());
  auto filled = fill(File(*created), contents);
  // A part of the contents is of no use to anyone, and may be a part of a secret.
  if (!filled) (void)platform::remove_file(path);
  return filled;
}

Result<void, OsError> remove_file(const std::filesystem::path& path) { return platform::remove_file(path); }

Result<Replaced, OsError> replace_file(const std::filesystem::path& path, std::string_view contents, FileAccess access,
                                       const FolderSync& sync_folder) {
  const auto temporary = temporary_path_for(path);
  // The temporary gets the same access as the final file, since the rename keeps its permissions.
  if (auto written = write_new_file(temporary, contents, access); !written) return unexpected(written.error());
  if (auto renamed = platform::rename_over(temporary, path); !renamed) {
    (void)platform::remove_file(temporary);
    return unexpected(renamed.error());
  }
  // The rename itself survives a power cut only once the folder's entry is on the device.
  Replaced replaced;
  // A failed folder sync does not fail the call, because the rename has already been made; the
  // error is only recorded.
  if (auto synced = sync_folder(path.parent_path()); !synced) replaced.folder_not_flushed = synced.error();
  return replaced;
}

std::vector<std::filesystem::path> remove_interrupted_replacements(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> removed;
  const auto listing = platform::list_folder(folder);
  // A folder that cannot be listed gives an empty result rather than an error.
  if (!listing) return removed;
  for (const platform::ListedEntry& entry : *listing) {
    // Entries that test false are skipped, as are names that do not match the temporary pattern.
    if (!entry || !is_temporary_name(utf8_from_path(*entry))) continue;
    // Only files that were actually removed are reported; a failed removal is skipped silently.
    if (platform::remove_file(folder / *entry)) removed.push_back(folder / *entry);
  }
  return removed;
}

}  // namespace vekagent
