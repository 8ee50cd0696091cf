#pragma once

// The client credentials the broker issues at registration, and their cache file
// `credentials.toml` in the cache folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "connector/connector_error.h"
#include "support/toml_reader.h"
#include "support/toml_writer.h"

namespace vekagent::connector {

// Secrets: never logged, and deliberately without a debug form.
struct Credentials {
  std::string client_id;
  std::string client_secret;

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// A TOML document whose root holds `client_id` and `client_secret` as strings; other keys
// are ignored.
Result<Credentials, TomlError> parse_credentials(std::string_view text);

// `client_id = "…"` and `client_secret = "…"` lines, in that order.
Result<std::string, TomlWriteError> write_credentials(const Credentials& credentials);

// The cached pair. A file that cannot be read as UTF-8 text counts as absent (a WARN line);
// one that is not a credentials document is a Toml error.
boost::asio::awaitable<Result<std::optional<Credentials>, ConnectorError>> read_credentials_file(
    std::filesystem::path path, boost::asio::any_io_executor blocking);

// Replaces the file (owner-only, through a temporary file); every failure ends in a log line.
boost::asio::awaitable<void> save_credentials_file(std::filesystem::path path, Credentials credentials,
                                                   boost::asio::any_io_executor blocking);

}  // namespace vekagent::connector
