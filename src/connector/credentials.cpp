/*
 * Converts the broker-issued client credentials to and from TOML and moves them between the cache
 * file and memory, with file access on the blocking executor. Reading treats an unreadable file as
 * no cached credentials, but treats a file that does not parse as an error. Saving never returns
 * an error and only logs each outcome.
 */
#include "connector/credentials.h"

#include "base/debug.h"
#include "connector/log_target.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "support/text_file.h"

namespace vekagent::connector {

Result<Credentials, TomlError> parse_credentials(std::string_view text) {
  // The record is static: it is built on the first call, with thread-safe initialisation under C++
  // rules, and reused by later calls.
  static const TomlRecord<Credentials> record("struct Credentials",
                                              {
                                                  toml_member("client_id", &Credentials::client_id, toml_string),
                                                  toml_member("client_secret", &Credentials::client_secret, toml_string),
                                              });
  return record.parse(text);
}

Result<std::string, TomlWriteError> write_credentials(const Credentials& credentials) {
  return write_toml_strings({{"client_id", credentials.client_id}, {"client_secret", credentials.client_secret}});
}

boost::asio::awaitable<Result<std::optional<Credentials>, ConnectorError>> read_credentials_file(
    std::filesystem::path path, boost::asio::any_io_executor blocking) {
  auto read = [path = std::move(path)] { return read_utf8_file(path); };
  auto text = co_await runtime::run_blocking(std::move(blocking), std::move(read));
  if (!text) {
    LOG_WARN(kLogTarget, "Unable to get credentials from file: {}", text.error().display());
    // Returning nullopt rather than an error lets the caller go on without cached credentials.
    co_return std::nullopt;
  }
  auto credentials = parse_credentials(*text);
  if (!credentials) co_return unexpected(ConnectorError(ConnectorError::Toml{std::move(credentials.error())}));
  co_return std::move(*credentials);
}

boost::asio::awaitable<void> save_credentials_file(std::filesystem::path path, Credentials credentials,
                                                   boost::asio::any_io_executor blocking) {
  auto text = write_credentials(credentials);
  if (!text) {
    LOG_WARN(kLogTarget, "Failed to convert credentials to TOML format: {}", text.error().display());
    co_return;
  }
  // `path` is copied into the lambda because it is still logged after the write.
  auto write = [path, text = std::move(*text)] { return replace_file(path, text, FileAccess::OwnerOnly); };
  auto written = co_await runtime::run_blocking(std::move(blocking), std::move(write));
  if (!written) {
    LOG_WARN(kLogTarget, "Failed to update credentials file: {}", debug_path(path));
    co_return;
  }
  LOG_INFO(kLogTarget, "Successfully updated credentials file: {}", debug_path(path));
  // The file itself was replaced and only the folder flush failed, so this warning follows the
  // success line.
  if (written->folder_not_flushed) {
    LOG_WARN(kLogTarget, "Saved {} but could not flush its folder: {}", debug_path(path),
             written->folder_not_flushed->display());
  }
}

}  // namespace vekagent::connector
