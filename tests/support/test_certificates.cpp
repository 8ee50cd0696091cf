/*
 * Builds the test certificates once per process: a private authority, a loopback server
 * certificate it signs, one it signs for another name, and a self-signed one, all with the key
 * kind the platform checks reliably.
 */
#include "test_certificates.h"

namespace vekagent::testing {
namespace {

TestCertificates make_test_certificates() {
  const loopback::KeyKind key = test_key_kind();
  const PemIdentity authority = loopback::make_authority("VEK test authority", nullptr, 1, key);
  return {authority.certificate,
          loopback::der_of_certificate(authority.certificate),
          loopback::make_server_certificate("localhost", "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:" + unresolvable_host(),
                                            &authority, 2, key),
          loopback::make_server_certificate("broker.other.example", "DNS:broker.other.example", &authority, 3, key),
          loopback::make_server_certificate("broker.other.example", "DNS:broker.other.example", nullptr, 4, key)};
}

}  // namespace

// 64 'a's make a first label one character past DNS's 63-character limit for a label.
std::string unresolvable_host() { return std::string(64, 'a') + ".invalid"; }

loopback::KeyKind test_key_kind() {
#ifdef _WIN32
  // Wine's check of ECDSA signatures now and then refuses a certificate that Windows and
  // OpenSSL accept (TRUST_E_CERT_SIGNATURE).
  return loopback::KeyKind::Rsa2048;
#else
  return loopback::KeyKind::P256;
#endif
}

const TestCertificates& test_certificates() {
  // A function-local static is built on the first call and only once, even if several threads make
  // that first call, so keys are generated once per process.
  static const TestCertificates certificates = make_test_certificates();
  return certificates;
}

}  // namespace vekagent::testing
