/*
 * Gives each ConnectorError kind a name, a display text and its payload through one visitor, which
 * variant_display and variant_debug apply to the held kind. It also recognises the broker's
 * unauthorized_client refusal, which connect_to_broker uses to decide whether to discard the
 * cached credentials and request a token again.
 */
#include "connector/connector_error.h"

#include "base/variant_error.h"

namespace vekagent::connector {
namespace {

using E = ConnectorError;

// Each kind's name, display text and what it carries.
struct Describe {
  // Kinds that hold another error use wrapping, kinds that hold a string use with_text, and empty
  // kinds use bare.
  VariantText operator()(const E::Io& e) const { return wrapping("Io", "I/O Error", e.error); }
  VariantText operator()(const E::Tls& e) const { return with_text("Tls", "TLS Error", e.message); }
  VariantText operator()(const E::Http& e) const { return with_text("Http", "HTTP Error", e.message); }
  VariantText operator()(const E::HttpClient& e) const { return with_text("HttpClient", "Curl Error", e.message); }
  VariantText operator()(const E::WebSocket& e) const { return with_text("WebSocket", "WebSocket Error", e.message); }
  VariantText operator()(const E::Json& e) const { return wrapping("Json", "JSON Error", e.error); }
  VariantText operator()(const E::Toml& e) const { return wrapping("Toml", "TOML Error", e.error); }
  VariantText operator()(const E::SoftwareStatementNotFound& e) const {
    return with_text("SoftwareStatementNotFound", "Unable to find software statement in path", e.path);
  }
  VariantText operator()(const E::CertificateNotFound& e) const {
    return with_text("CertificateNotFound", "Unable to find certificate in path", e.path);
  }
  VariantText operator()(const E::MissingCredentials&) const { return bare("MissingCredentials", "Missing Credentials"); }
  VariantText operator()(const E::MissingToken&) const { return bare("MissingToken", "Missing Token"); }
  VariantText operator()(const E::HandshakeFailed& e) const {
    return with_text("HandshakeFailed", "Handshake failed", e.reason);
  }
  // The broker's error text is kept for the debug form only.
  VariantText operator()(const E::RetrieveToken& e) const {
    return {"RetrieveToken", "Retrieve Token Error", debug_str(e.error)};
  }
  VariantText operator()(const E::EstablishTlsConnection& e) const {
    return with_text("EstablishTlsConnection", "Establish TLS connection error", e.reason);
  }
  VariantText operator()(const E::ConnectionClosed&) const { return bare("ConnectionClosed", "Connection Closed"); }
};

}  // namespace

bool ConnectorError::is_unauthorized_client() const {
  // get_if yields null for every other kind, so only a RetrieveToken can match. The comparison is
  // exact: "Unauthorized_client" or the text with extra spaces does not match.
  const auto* refused = std::get_if<RetrieveToken>(&kind_);
  return refused != nullptr && refused->error == "unauthorized_client";
}

// Display and debug visit the same Describe, so a kind added to Kind needs a matching operator()
// there.
std::string ConnectorError::display() const { return variant_display(kind_, Describe{}); }

std::string ConnectorError::debug() const { return variant_debug(kind_, Describe{}); }

}  // namespace vekagent::connector
