#include "connector/connector_error.h"

#include <optional>

#include <fmt/format.h>

#include "support/debug.h"

namespace vekagent::connector {
namespace {

// Each kind's name, display text and the debug text of what it carries (none for a bare kind).
struct KindText {
  const char* name;
  std::string display;
  std::optional<std::string> carried_debug;
};

struct Describe {
  KindText operator()(const ConnectorError::Io& e) const {
    return {"Io", fmt::format("I/O Error: {}", e.error.display()), e.error.debug()};
  }
  KindText operator()(const ConnectorError::Tls& e) const {
    return {"Tls", fmt::format("TLS Error: {}", e.message), debug_str(e.message)};
  }
  KindText operator()(const ConnectorError::Http& e) const {
    return {"Http", fmt::format("HTTP Error: {}", e.message), debug_str(e.message)};
  }
  KindText operator()(const ConnectorError::HttpClient& e) const {
    return {"HttpClient", fmt::format("Curl Error: {}", e.message), debug_str(e.message)};
  }
  KindText operator()(const ConnectorError::WebSocket& e) const {
    return {"WebSocket", fmt::format("WebSocket Error: {}", e.message), debug_str(e.message)};
  }
  KindText operator()(const ConnectorError::Json& e) const {
    return {"Json", fmt::format("JSON Error: {}", e.error.display()), e.error.debug()};
  }
  KindText operator()(const ConnectorError::Toml& e) const {
    return {"Toml", fmt::format("TOML Error: {}", e.error.display()), e.error.debug()};
  }
  KindText operator()(const ConnectorError::SoftwareStatementNotFound& e) const {
    return {"SoftwareStatementNotFound", fmt::format("Unable to find software statement in path: {}", e.path),
            debug_str(e.path)};
  }
  KindText operator()(const ConnectorError::CertificateNotFound& e) const {
    return {"CertificateNotFound", fmt::format("Unable to find certificate in path: {}", e.path), debug_str(e.path)};
  }
  KindText operator()(const ConnectorError::MissingCredentials&) const {
    return {"MissingCredentials", "Missing Credentials", std::nullopt};
  }
  KindText operator()(const ConnectorError::MissingToken&) const { return {"MissingToken", "Missing Token", std::nullopt}; }
  KindText operator()(const ConnectorError::HandshakeFailed& e) const {
    return {"HandshakeFailed", fmt::format("Handshake failed: {}", e.reason), debug_str(e.reason)};
  }
  KindText operator()(const ConnectorError::RetrieveToken& e) const {
    return {"RetrieveToken", "Retrieve Token Error", debug_str(e.error)};
  }
  KindText operator()(const ConnectorError::EstablishTlsConnection& e) const {
    return {"EstablishTlsConnection", fmt::format("Establish TLS connection error: {}", e.reason), debug_str(e.reason)};
  }
  KindText operator()(const ConnectorError::ConnectionClosed&) const {
    return {"ConnectionClosed", "Connection Closed", std::nullopt};
  }
};

}  // namespace

bool ConnectorError::is_unauthorized_client() const {
  const auto* refused = std::get_if<RetrieveToken>(&kind_);
  return refused != nullptr && refused->error == "unauthorized_client";
}

std::string ConnectorError::display() const { return std::visit(Describe{}, kind_).display; }

std::string ConnectorError::debug() const {
  const KindText text = std::visit(Describe{}, kind_);
  return text.carried_debug ? debug_tuple(text.name, *text.carried_debug) : text.name;
}

}  // namespace vekagent::connector
