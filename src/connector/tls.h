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
#include "platform/server_trust.h"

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

class TlsConnector;

// The roots a strict connection trusts: the system's and the extra one. Loading may read the
// system's certificate files, so it runs on the blocking pool, once per connection attempt;
// copies share the roots.
class TrustStore {
 public:
  bool strict() const { return roots_.has_value(); }
  bool has_extra_certificate() const { return has_extra_certificate_; }

 private:
  friend TlsConnector build_tls_connector(const TrustStore&);
  friend Result<TrustStore, ConnectorError> load_trust_store(const std::optional<TrustedCertificate>&, bool);
  TrustStore(std::optional<platform::TrustedRoots> roots, bool has_extra_certificate)
      : roots_(std::move(roots)), has_extra_certificate_(has_extra_certificate) {}

  std::optional<platform::TrustedRoots> roots_;  // none when not strict
  bool has_extra_certificate_;
};

// With `strict` false nothing is loaded and the certificate plays no part.
Result<TrustStore, ConnectorError> load_trust_store(const std::optional<TrustedCertificate>& certificate, bool strict);

// Built for one connection or one token request. Copies share the check of the server.
class TlsConnector {
 public:
  bool strict() const { return check_.has_value(); }

  // Applies the settings to a client context before its sessions are made: TLS 1.2 at
  // least and no renegotiation; when strict, the platform's check of the server against the
  // trust store; otherwise no checks.
  Result<void, ConnectorError> configure(SSL_CTX* context) const;

  // Names the server a session talks to: SNI for a host name and, when strict, the name or
  // address the certificate must match.
  Result<void, ConnectorError> set_server_name(SSL* session, std::string_view server_name) const;

  // Why the platform refused the server of the context configured last, where its own words
  // take the place of OpenSSL's verify result (see platform/server_trust.h).
  std::optional<std::string> certificate_refusal() const;

 private:
  friend TlsConnector build_tls_connector(const TrustStore&);
  explicit TlsConnector(std::optional<platform::ServerCheck> check) : check_(std::move(check)) {}

  std::optional<platform::ServerCheck> check_;  // none when not strict
};

// For a context whose one session has completed its handshake and lives on (the WebSocket):
// the peer is verified and, with renegotiation refused, nothing is verified again, so the
// context lets go of OpenSSL's trust store (where OpenSSL checks the server: every system
// root, parsed, about a megabyte) rather than keep it for as long as the connection lasts.
void release_trust_store(SSL_CTX* context);

// Logs which of the three modes is in force, then builds the connector over the store.
TlsConnector build_tls_connector(const TrustStore& trust);

// The texts of OpenSSL's error queue, emptied, or `fallback` when it holds none.
std::string take_openssl_errors(std::string_view fallback);

}  // namespace vekagent::connector
