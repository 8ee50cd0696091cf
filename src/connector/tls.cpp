/*
 * Implements the TLS side of broker connections on OpenSSL. It parses the extra CA certificate,
 * loads the platform's roots into a trust store, and turns that store into a connector that
 * configures contexts and names servers. Each fallible step clears OpenSSL's error queue first
 * and, on failure, drains it into a Tls error, so the message covers only that step. In non-strict
 * mode nothing is loaded, contexts verify nothing and only SNI is set.
 */
#include "connector/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "connector/log_target.h"
#include "log/log.h"
#include "support/unicode.h"

namespace vekagent::connector {
namespace {

ConnectorError openssl_failure(std::string_view fallback) {
  return ConnectorError(ConnectorError::Tls{take_openssl_errors(fallback)});
}

bool is_ip_address(const std::string& text) {
  // a2i_IPADDRESS parses IPv4 or IPv6 text and returns null for a host name; the parsed value is
  // needed only to tell whether parsing succeeded.
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(text.c_str());
  ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

}  // namespace

std::string take_openssl_errors(std::string_view fallback) {
  std::string text;
  // ERR_get_error returns 0 once the queue is empty, which ends the loop; each code removed is
  // appended, joined by "; ".
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    // ERR_error_string_n truncates to the buffer, so each entry holds at most 255 characters.
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string(fallback) : text;
}

Result<TrustedCertificate, ConnectorError> TrustedCertificate::from_pem(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) {
    return unexpected(ConnectorError(ConnectorError::Tls{"PEM representation contains non-UTF-8 bytes"}));
  }
  ERR_clear_error();
  // The memory BIO reads the caller's bytes in place, so they must outlive it; the unique_ptr
  // frees it on every return.
  std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                   &BIO_free);
  if (!input) return unexpected(openssl_failure("cannot read the certificate"));
  // Only the first PEM certificate is read, and any that follow are ignored.
  X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr);
  if (certificate == nullptr) return unexpected(openssl_failure("no PEM certificate found"));
  return TrustedCertificate(std::shared_ptr<X509>(certificate, &X509_free));
}

Result<TrustStore, ConnectorError> load_trust_store(const std::optional<TrustedCertificate>& certificate,
                                                    bool strict) {
  // A non-strict store keeps no roots, so strict() on the result is false.
  if (!strict) return TrustStore(std::nullopt, certificate.has_value());
  ERR_clear_error();
  // The extra certificate, when present, goes to the platform loader together with the system
  // roots; null means there is none.
  auto roots = platform::TrustedRoots::load(certificate ? certificate->get() : nullptr);
  if (!roots) return unexpected(openssl_failure(roots.error()));
  return TrustStore(std::move(*roots), certificate.has_value());
}

TlsConnector build_tls_connector(const TrustStore& trust) {
  if (!trust.strict()) {
    LOG_INFO(kLogTarget, "Using insecure TLS Connector");
    return TlsConnector(std::nullopt);
  }
  if (trust.has_extra_certificate()) {
    LOG_INFO(kLogTarget, "Using secure TLS Connector with specified CA");
  } else {
    LOG_INFO(kLogTarget, "Using secure TLS Connector");
  }
  // This is reached only when strict, so roots_ holds a value here.
  return TlsConnector(platform::ServerCheck(*trust.roots_));
}

Result<void, ConnectorError> TlsConnector::configure(SSL_CTX* context) const {
  ERR_clear_error();
  // The lowest version is raised to TLS 1.2 for strict and non-strict contexts alike.
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    return unexpected(openssl_failure("cannot set the lowest TLS version"));
  }
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
  if (!strict()) {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return {};
  }
  if (auto applied = check_->apply(context); !applied) return unexpected(openssl_failure(applied.error()));
  return {};
}

std::optional<std::string> TlsConnector::certificate_refusal() const {
  return check_ ? check_->refusal() : std::nullopt;
}

void release_trust_store(SSL_CTX* context) {
  // Takes the empty store's only reference and drops the context's reference to the old one.
  if (X509_STORE* empty = X509_STORE_new()) SSL_CTX_set_cert_store(context, empty);
}

Result<void, ConnectorError> TlsConnector::set_server_name(SSL* session, std::string_view server_name) const {
  ERR_clear_error();
  const std::string name(server_name);
  // An IP address gets no SNI and, when strict, is matched as an address rather than as a host
  // name.
  const bool ip_address = is_ip_address(name);
  // SNI carries host names only.
  if (!ip_address && SSL_set_tlsext_host_name(session, name.c_str()) != 1) {
    return unexpected(openssl_failure("cannot set the server name"));
  }
  if (!strict()) return {};
  X509_VERIFY_PARAM* checks = SSL_get0_param(session);
  // set1_host takes the name's length explicitly, while set1_ip_asc parses the address text again.
  const int set = ip_address ? X509_VERIFY_PARAM_set1_ip_asc(checks, name.c_str())
                             : X509_VERIFY_PARAM_set1_host(checks, name.c_str(), name.size());
  if (set != 1) return unexpected(openssl_failure("cannot set the expected server name"));
  return {};
}

}  // namespace vekagent::connector
