#pragma once

#include <string>

#include "loopback_broker/certificates.h"

namespace vekagent::testing {

using loopback::PemIdentity;

// Certificates made once per test process; no key is ever written to the source tree.
struct TestCertificates {
  std::string ca_certificate;      // a private authority, PEM
  std::string ca_certificate_der;  // the same certificate, DER bytes
  PemIdentity loopback;            // issued by the authority for 127.0.0.1, ::1, localhost and unresolvable_host()
  PemIdentity wrong_name;          // issued by the authority for broker.other.example only
  PemIdentity self_signed;         // self-signed, for broker.other.example only
};

const TestCertificates& test_certificates();

// A host name that never resolves: its first label is longer than a DNS query can carry, so the
// resolver fails without sending anything off the host. Only a proxy reaches a broker by it.
std::string unresolvable_host();

// The kind of key that the system's certificate checker verifies reliably.
loopback::KeyKind test_key_kind();

}  // namespace vekagent::testing
