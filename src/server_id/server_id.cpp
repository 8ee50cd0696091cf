/*
 * Reads, writes and settles the host's identity file. obtain_server_id parses the stored text with
 * parse_server_id and keeps its id only while the stored host name and address still match.
 * Otherwise it makes a new ServerId and saves it through save_server_id, which renders the text
 * with write_server_id and replaces the file. A failure to render or to replace becomes a
 * SaveError whose variant says which of the two steps failed.
 */
#include "server_id/server_id.h"

#include "base/debug.h"
#include "base/variant_error.h"
#include "log/log.h"
#include "server_id/log_target.h"
#include "support/base64.h"
#include "support/text_file.h"
#include "support/uuid.h"

namespace vekagent::server_id {

std::string ServerId::debug() const {
  return DebugRecord("ServerId")
      .field("hostname", debug_str(hostname))
      .field("ip", debug_str(ip))
      .field("id", debug_str(id))
      .finish();
}

namespace {

// Each variant shows the inner error's display text.
struct Describe {
  VariantText operator()(const SaveError::Toml& e) const { return {"Toml", e.error.display(), e.error.debug()}; }
  VariantText operator()(const SaveError::Io& e) const { return {"Io", e.error.display(), e.error.debug()}; }
};

}  // namespace

std::string SaveError::display() const { return variant_display(variant_, Describe{}); }

std::string SaveError::debug() const { return variant_debug(variant_, Describe{}); }

Result<ServerId, TomlError> parse_server_id(std::string_view text) {
  // Built once on the first call and shared by every later call; each member binds a key to a
  // ServerId field that is read as a string.
  static const TomlRecord<ServerId> record("ServerId", {
                                                           toml_member("hostname", &ServerId::hostname, toml_string),
                                                           toml_member("ip", &ServerId::ip, toml_string),
                                                           toml_member("id", &ServerId::id, toml_string),
                                                       });
  return record.parse(text);
}

Result<std::string, TomlWriteError> write_server_id(const ServerId& server_id) {
  return write_toml_strings({
      {"hostname", server_id.hostname},
      {"ip", server_id.ip},
      {"id", server_id.id},
  });
}

Result<void, SaveError> save_server_id(const ServerId& server_id, const std::filesystem::path& path) {
  const auto text = write_server_id(server_id);
  if (!text) return unexpected(SaveError(SaveError::Toml{text.error()}));
  const auto written = replace_file(path, *text);
  if (!written) return unexpected(SaveError(SaveError::Io{written.error()}));
  // The file itself was replaced and only the folder flush failed, so this is logged and the save
  // still succeeds.
  if (written->folder_not_flushed) {
    LOG_WARN(kLogTarget, "Saved {} but could not flush its folder: {}", debug_path(path),
             written->folder_not_flushed->display());
  }
  return {};
}

std::optional<std::string> obtain_server_id(const std::optional<std::string>& stored_text, const std::string& hostname,
                                            const std::string& ip, const std::filesystem::path& path) {
  if (stored_text) {
    // Unparsable text counts like a changed host and leads to a new identity. The comparison is
    // exact, so a host name that differs only in case also gets a new id.
    if (auto stored = parse_server_id(*stored_text); stored && stored->hostname == hostname && stored->ip == ip) {
      LOG_DEBUG(kLogTarget, "Loaded Server ID {} from {}", stored->debug(), debug_path(path));
      return stored->id;
    }
  }
  const ServerId created{hostname, ip, base64_encode(hostname + "-" + ip + "-" + random_uuid())};
  if (!save_server_id(created, path)) {
    LOG_WARN(kLogTarget, "Failed to write Server ID to {}", debug_path(path));
    return std::nullopt;
  }
  LOG_DEBUG(kLogTarget, "Saved Server ID {} to {}", created.debug(), debug_path(path));
  return created.id;
}

}  // namespace vekagent::server_id
