#pragma once

// The host's identity towards the broker and its state file server_id.toml.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/os_error.h"
#include "base/result.h"
#include "support/toml_reader.h"
#include "support/toml_writer.h"

namespace vekagent::server_id {

// The state file's name in the cache folder.
inline constexpr std::string_view kFileName = "server_id.toml";

struct ServerId {
  std::string hostname;  // the host name the identity was derived from
  std::string ip;        // the host address the identity was derived from
  std::string id;

  // ServerId { hostname: "…", ip: "…", id: "…" }
  std::string debug() const;

  friend bool operator==(const ServerId&, const ServerId&) = default;
};

// Reads the file's text: a table with the three keys as strings, in any order; other keys
// are ignored.
Result<ServerId, TomlError> parse_server_id(std::string_view text);

// Why the identity could not be saved; callers only test for it.
class SaveError {
 public:
  struct Toml {
    TomlWriteError error;
  };
  struct Io {
    OsError error;
  };
  using Variant = std::variant<Toml, Io>;

  explicit SaveError(Variant variant) : variant_(std::move(variant)) {}

  const Variant& variant() const { return variant_; }
  // The inner error's display text.
  std::string display() const;
  // Toml(…) or Io(…)
  std::string debug() const;

 private:
  Variant variant_;
};

// The file's text: `hostname`, `ip` and `id` as three `key = "value"` lines.
Result<std::string, TomlWriteError> write_server_id(const ServerId& server_id);

// Writes the text of write_server_id, replacing the file at `path` through a temporary file
// in the same folder.
Result<void, SaveError> save_server_id(const ServerId& server_id, const std::filesystem::path& path);

// The host's identity at start-up, given the text of the file at `path` (absent when it
// could not be read) and the host's current name and address: the stored id while the
// stored name and address equal these byte for byte, else a new id made from them and a
// random UUID, saved to `path`. Absent when the new identity could not be saved.
std::optional<std::string> obtain_server_id(const std::optional<std::string>& stored_text, const std::string& hostname,
                                            const std::string& ip, const std::filesystem::path& path);

}  // namespace vekagent::server_id
