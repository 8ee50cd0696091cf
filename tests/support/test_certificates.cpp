#include "test_certificates.h"

namespace vekagent::testing {
namespace {

TestCertificates make_test_certificates() {
  const PemIdentity authority = loopback::make_authority("VEK test authority");
  return {authority.certificate,
          loopback::der_of_certificate(authority.certificate),
          loopback::make_server_certificate("localhost", "IP:127.0.0.1,IP:::1,DNS:localhost", &authority, 2),
          loopback::make_server_certificate("broker.other.example", "DNS:broker.other.example", &authority, 3),
          loopback::make_server_certificate("broker.other.example", "DNS:broker.other.example", nullptr, 4)};
}

}  // namespace

const TestCertificates& test_certificates() {
  static const TestCertificates certificates = make_test_certificates();
  return certificates;
}

}  // namespace vekagent::testing
