#pragma once

// The host's tags: name and value pairs from the tag files of the tags folder, plus the
// built-in tags the agent adds itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/result.h"
#include "platform/files.h"
#include "support/toml_reader.h"

namespace vekagent::tags {

struct TagSet {
  std::map<std::string, std::string> tags;  // name to value
  int32_t max_virtual_sessions = 0;
  int32_t max_concurrent_sessions_per_user = 0;

  // Inserts a tag, replacing the value of a name already present.
  void insert(std::string name, std::string value);
  // Applies a tag file's top-level string entries; keys holding ':' are left to the built-in
  // tags.
  void add_toml(const std::vector<TomlStringEntry>& entries);
  // vek:os-family, vek:max-virtual-sessions and vek:max-concurrent-sessions-per-user.
  void add_builtin_tags();

  friend bool operator==(const TagSet&, const TagSet&) = default;
};

using ListFolder = std::function<Result<std::vector<platform::ListedEntry>, OsError>(const std::filesystem::path&)>;

// Reads every tag file of `folder` afresh, in ascending order of path, and adds the built-in
// tags last. Never fails: a folder, an entry of its listing or a file that cannot be read is
// logged and skipped. Blocks on file access.
TagSet read_tags(const std::filesystem::path& folder, int32_t max_virtual_sessions,
                 int32_t max_concurrent_sessions_per_user, const ListFolder& list_folder = platform::list_folder);

}  // namespace vekagent::tags
