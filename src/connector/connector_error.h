#pragma once

#include <string>
#include <variant>

#include "base/os_error.h"
#include "support/json_reader.h"
#include "support/toml_reader.h"

namespace vekagent::connector {

// The error of every step of a connection to the broker. The texts of the libraries'
// own errors (TLS, curl, WebSocket) are kept as the libraries gave them.
class ConnectorError {
 public:
  struct Io { OsError error; };
  struct Tls { std::string message; };
  struct Http { std::string message; };
  struct HttpClient { std::string message; };
  struct WebSocket { std::string message; };
  struct Json { json::JsonError error; };
  struct Toml { TomlError error; };
  struct SoftwareStatementNotFound { std::string path; };
  struct CertificateNotFound { std::string path; };
  struct MissingCredentials {};
  struct MissingToken {};
  struct HandshakeFailed { std::string reason; };
  struct RetrieveToken { std::string error; };  // the broker's `error` text
  struct EstablishTlsConnection { std::string reason; };
  struct ConnectionClosed {};

  using Kind = std::variant<Io, Tls, Http, HttpClient, WebSocket, Json, Toml, SoftwareStatementNotFound,
                            CertificateNotFound, MissingCredentials, MissingToken, HandshakeFailed, RetrieveToken,
                            EstablishTlsConnection, ConnectionClosed>;

  explicit ConnectorError(Kind kind) : kind_(std::move(kind)) {}

  const Kind& kind() const { return kind_; }

  // The broker refused the client credentials: a token error carrying exactly
  // "unauthorized_client".
  bool is_unauthorized_client() const;

  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace vekagent::connector
