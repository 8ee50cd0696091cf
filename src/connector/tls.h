#pragma once

// TLS settings of every connection to the broker: the HTTPS calls (through curl) and the
// WebSocket (through Asio's TLS stream) are both configured by TlsConnector::configure, so
// the two can never disagree about what is trusted.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/result.h"
#include "connector/connector_error.h"

namespace vekagent::connector {

// The extra trusted root named by `ca_file`. Copies share one certificate.
class TrustedCertificate {
 public:
  // The first certificate of PEM text; the bytes must be UTF-8.
  static Result<TrustedCertificate, ConnectorError> from_pem(std::string_view bytes);

  X509* get() const { return certificate_.get(); }

 private:
  explicit TrustedCertificate(std::shared_ptr<X509> certificate) : certificate_(std::move(certificate)) {}
  std::shared_ptr<X509> certificate_;
};

// Built for one connection attempt or one token request. Copies share the trust store.
class TlsConnector {
 public:
  bool strict() const { return trust_store_ != nullptr; }

  // Applies the settings to a client context before its sessions are made: TLS 1.2 at
  // least; when strict, peer verification against the trust store; otherwise no checks.
  Result<void, ConnectorError> configure(SSL_CTX* context) const;

  // Names the server a session talks to: SNI for a host name and, when strict, the name or
  // address the certificate must match.
  Result<void, ConnectorError> set_server_name(SSL* session, std::string_view server_name) const;

 private:
  friend Result<TlsConnector, ConnectorError> build_tls_connector(const std::optional<TrustedCertificate>&, bool);
  explicit TlsConnector(std::shared_ptr<X509_STORE> trust_store) : trust_store_(std::move(trust_store)) {}

  std::shared_ptr<X509_STORE> trust_store_;  // the system's roots plus the extra one; null when not strict
};

// Logs which of the three modes is in force, then builds the connector. With `strict`
// false the certificate plays no part.
Result<TlsConnector, ConnectorError> build_tls_connector(const std::optional<TrustedCertificate>& certificate,
                                                         bool strict);

// The texts of OpenSSL's error queue, emptied, or `fallback` when it holds none.
std::string take_openssl_errors(std::string_view fallback);

}  // namespace vekagent::connector
