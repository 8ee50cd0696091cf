/*
 * Runs one connection attempt to the broker as a chain of coroutines. The software statement and
 * the optional CA certificate are read on the blocking executor, and the trust store is loaded
 * once from them. A token is then fetched and the WebSocket opened. Each failing step returns its
 * ConnectorError at once, so no later step runs. When the broker answers unauthorized_client, the
 * cached credentials file is removed and the token is requested a second time.
 */
#include "connector/connect.h"

#include <filesystem>

#include "base/debug.h"
#include "base/path_text.h"
#include "platform/path_syntax.h"
#include "connector/default_software_statement.h"
#include "connector/log_target.h"
#include "connector/token.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "support/text_file.h"
#include "support/unicode.h"

namespace vekagent::connector {
namespace {

namespace asio = boost::asio;

asio::awaitable<Result<std::string, ConnectorError>> read_software_statement(
    const std::optional<std::string>& configured_path, asio::any_io_executor blocking) {
  // Without a configured path, the built-in statement is used as it is; a statement read from a
  // file is trimmed of surrounding white space.
  if (!configured_path) {
    LOG_DEBUG(kLogTarget, "Using default software statement");
    co_return std::string(default_software_statement());
  }
  auto read = [path = path_from_utf8(*configured_path)] { return read_utf8_file(path); };
  auto text = co_await runtime::run_blocking(std::move(blocking), std::move(read));
  if (!text) {
    LOG_WARN(kLogTarget, "Unable to read software statement from file: {}", text.error().display());
    // Every read failure is reported as SoftwareStatementNotFound with the configured text; the
    // underlying error reaches only the WARN line.
    co_return unexpected(ConnectorError(ConnectorError::SoftwareStatementNotFound{*configured_path}));
  }
  co_return std::string(trim_white_space(*text));
}

asio::awaitable<Result<std::optional<TrustedCertificate>, ConnectorError>> read_trusted_certificate(
    const std::optional<std::string>& configured_path, asio::any_io_executor blocking) {
  // No ca_file means no extra root, and the empty optional is a success, not an error.
  if (!configured_path) co_return std::nullopt;
  const std::string& path = *configured_path;
  LOG_INFO(kLogTarget, "Loading CA Certificate {}", debug_str(path));
  auto read = [file = path_from_utf8(path)] { return read_file(file); };
  auto bytes = co_await runtime::run_blocking(std::move(blocking), std::move(read));
  if (!bytes) {
    LOG_WARN(kLogTarget, "Unable to read certificate from file: {}", bytes.error().display());
    // The hint is logged only when the configured path is relative.
    if (!platform::is_absolute_path(path_from_utf8(path))) {
      LOG_WARN(kLogTarget, "Absolute paths should be used in config file");
    }
    co_return unexpected(ConnectorError(ConnectorError::CertificateNotFound{path}));
  }
  // Bytes that are read but hold no PEM certificate fail here with a Tls error, not with
  // CertificateNotFound.
  auto certificate = TrustedCertificate::from_pem(*bytes);
  if (!certificate) co_return unexpected(std::move(certificate.error()));
  co_return std::move(*certificate);
}

}  // namespace

asio::awaitable<Result<BrokerHalves, ConnectorError>> connect_to_broker(std::shared_ptr<const config::Config> config,
                                                                        std::string server_id,
                                                                        asio::any_io_executor blocking) {
  const config::AgentConfig& agent = config->agent;
  const bool strict = agent.tls_strict();
  if (!strict) {
    LOG_WARN(kLogTarget, "tls_strict is false: the broker's certificate and host name are not verified");
  }
  auto statement = co_await read_software_statement(agent.software_statement_path(), blocking);
  if (!statement) co_return unexpected(std::move(statement.error()));
  auto certificate = co_await read_trusted_certificate(agent.ca_file(), blocking);
  if (!certificate) co_return unexpected(std::move(certificate.error()));
  const BrokerAddress broker{agent.broker_host(), agent.broker_port()};
  const ClientIdentity identity{std::move(*statement), std::move(server_id)};

  LOG_INFO(kLogTarget, "Retrieving new token");
  // The system's roots are read once for the attempt's three TLS clients, off the agent's thread.
  auto load = [certificate = std::move(*certificate), strict] { return load_trust_store(certificate, strict); };
  // `blocking` is copied here, not moved, because the token requests and the WebSocket still need
  // it.
  auto trust = co_await runtime::run_blocking(blocking, std::move(load));
  if (!trust) co_return unexpected(std::move(trust.error()));
  const std::filesystem::path credentials_file = agent.folders().cache_file_path("credentials.toml");
  auto token = co_await get_token(broker, identity, *trust, credentials_file, blocking);
  // Only the unauthorized_client refusal leads to the retry; every other token error ends the
  // attempt unchanged.
  if (!token && token.error().is_unauthorized_client()) {
    LOG_INFO(kLogTarget, "Client unauthorized, deleting credentials retry register client");
    auto remove = [path = credentials_file] { return remove_file(path); };
    auto removed = co_await runtime::run_blocking(blocking, std::move(remove));
    // A failed removal is logged but does not stop the second request.
    if (removed) {
      LOG_INFO(kLogTarget, "Successfully deleted credentials file");
    } else {
      LOG_WARN(kLogTarget, "Failed to delete. Error : {}", removed.error().display());
    }
    LOG_INFO(kLogTarget, "Retrieving new token, second attempt");
    // The retry happens at most once, and its result, success or error, is final.
    token = co_await get_token(broker, identity, *trust, credentials_file, blocking);
  }
  if (!token) co_return unexpected(std::move(token.error()));
  // The trust store and the token are moved, since nothing after this step uses them.
  co_return co_await open_broker_websocket(broker, std::move(*trust), std::move(*token), std::move(blocking));
}

}  // namespace vekagent::connector
