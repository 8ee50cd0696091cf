#pragma once

// Certificates for a broker that serves on the loopback interface, made with the OpenSSL
// API: a private authority and the server certificates it issues. The test broker makes
// fresh ones in every test process; the development broker makes its own once.

#include <string>
#include <string_view>

namespace vekagent::loopback {

// A certificate with its private key, both PEM.
struct PemIdentity {
  std::string certificate;
  std::string private_key;
};

// The kind of key a certificate is made for.
enum class KeyKind {
  P256,     // ECDSA on P-256: quick to make
  Rsa2048,  // for checkers that verify ECDSA signatures unreliably (Wine's)
};

// An authority that may only issue certificates: a self-signed root, or an intermediate
// issued by `issuer` under `serial`.
PemIdentity make_authority(std::string_view common_name, const PemIdentity* issuer = nullptr, long serial = 1,
                           KeyKind key = KeyKind::P256);

// A server certificate for the names in `subject_alt_names` (OpenSSL's form:
// "IP:127.0.0.1,DNS:localhost"), issued by `issuer`, or self-signed when there is none.
PemIdentity make_server_certificate(std::string_view common_name, std::string_view subject_alt_names,
                                    const PemIdentity* issuer, long serial, KeyKind key = KeyKind::P256);

// The DER bytes of a PEM certificate.
std::string der_of_certificate(std::string_view pem);

}  // namespace vekagent::loopback
