#include "tags/tags.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "log/log.h"
#include "support/text_file.h"
#include "tags/log_target.h"

namespace vekagent::tags {
namespace {

namespace fs = std::filesystem;

// Whether an entry is read as a tag file. Only regular files are, links followed: a FIFO
// would block the reading thread, and a directory or device holds no tags. An entry whose
// attributes cannot be read is kept, so that its failure to read shows in the log.
bool is_tag_file(const fs::path& path) {
  const std::optional<std::string> name = valid_utf8_from_path(path.filename());
  if (!name || name->starts_with('.')) return false;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return error || status.type() == fs::file_type::regular;
}

// The tag files of the folder in the order they are applied.
std::vector<fs::path> read_tag_entries(const fs::path& folder, const ListFolder& list_folder) {
  std::vector<fs::path> paths;
  const auto listing = list_folder(folder);
  if (!listing) {
    LOG_DEBUG(kLogTarget, "Failed to read tags from directory: {}", listing.error().display());
    return paths;
  }
  for (const platform::ListedEntry& entry : *listing) {
    if (!entry) {
      LOG_WARN(kLogTarget, "Unable to read tag file: {}", debug_tuple("Err", entry.error().debug()));
      if (!folder.is_absolute()) LOG_WARN(kLogTarget, "Absolute paths should be used in config file");
      continue;
    }
    // The folder as it was passed in, joined with the entry's name.
    const fs::path path = folder / *entry;
    if (is_tag_file(path)) paths.push_back(path);
  }
  // Component by component: within one folder, by file name in code point order.
  std::ranges::sort(paths);
  return paths;
}

// A tag file's top-level string entries, or why the file cannot be used (a file is applied
// whole or not at all).
Result<std::vector<TomlStringEntry>, std::string> read_tag_file(const fs::path& path) {
  const auto text = read_utf8_file(path);
  if (!text) return unexpected(text.error().display());
  auto entries = parse_toml_string_entries(*text);
  if (!entries) return unexpected(entries.error().display());
  return std::move(*entries);
}

}  // namespace

void TagSet::insert(std::string name, std::string value) { tags.insert_or_assign(std::move(name), std::move(value)); }

void TagSet::add_toml(const std::vector<TomlStringEntry>& entries) {
  for (const auto& entry : entries) {
    if (entry.key.find(':') == std::string::npos) insert(entry.key, entry.value);
  }
}

void TagSet::add_builtin_tags() {
  insert("vek:os-family", "windows");
  insert("vek:max-virtual-sessions", std::to_string(max_virtual_sessions));
  insert("vek:max-concurrent-sessions-per-user", std::to_string(max_concurrent_sessions_per_user));
}

TagSet read_tags(const fs::path& folder, int32_t max_virtual_sessions, int32_t max_concurrent_sessions_per_user,
                 const ListFolder& list_folder) {
  TagSet tag_set{.tags = {},
                 .max_virtual_sessions = max_virtual_sessions,
                 .max_concurrent_sessions_per_user = max_concurrent_sessions_per_user};
  for (const fs::path& path : read_tag_entries(folder, list_folder)) {
    const auto entries = read_tag_file(path);
    if (!entries) {
      LOG_WARN(kLogTarget, "Unable to add directory entry {} to tagset: {}", debug_path(path), entries.error());
      continue;
    }
    tag_set.add_toml(*entries);
  }
  tag_set.add_builtin_tags();
  return tag_set;
}

}  // namespace vekagent::tags
