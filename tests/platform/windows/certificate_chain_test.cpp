// The system's judgement of a server's certificate chain: a private authority is trusted only
// as the extra root, the chain may pass through intermediates the server sends, and the leaf
// must carry the name asked for.

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/certificate_chain.h"
#include "test_certificates.h"

namespace vekagent::platform::windows {
namespace {

using loopback::PemIdentity;
using Reason = ChainRefusal::Reason;

// Members initialise in declaration order, so root and intermediate exist before the certificates
// built from their addresses. Every key is of the kind test_key_kind gives.
struct Certificates {
  loopback::KeyKind key = testing::test_key_kind();
  PemIdentity root = loopback::make_authority("Private root", nullptr, 1, key);
  PemIdentity other_root = loopback::make_authority("Another private root", nullptr, 1, key);
  PemIdentity intermediate = loopback::make_authority("Private intermediate", &root, 10, key);
  PemIdentity direct =
      loopback::make_server_certificate("localhost", "IP:127.0.0.1,IP:::1,DNS:localhost", &root, 11, key);
  PemIdentity through_intermediate =
      loopback::make_server_certificate("localhost", "DNS:localhost", &intermediate, 12, key);
  PemIdentity other_name =
      loopback::make_server_certificate("broker.other.example", "DNS:broker.other.example", &root, 13, key);
  PemIdentity self_signed =
      loopback::make_server_certificate("broker.other.example", "DNS:broker.other.example", nullptr, 14, key);
};

// A function-local static is built once, on the first call, and shared by every later case.
const Certificates& certificates() {
  static const Certificates made;
  return made;
}

std::string der(const PemIdentity& identity) { return loopback::der_of_certificate(identity.certificate); }

TEST(ServerChain, TheSystemDecidesWithTheExtraRootBesideItsOwn) {
  const Certificates& made = certificates();
  // An empty refused means the system trusts the chain; code is the text a refusal must end with,
  // empty when trusted.
  const struct {
    const char* what;
    std::vector<std::string> chain;
    std::string name;
    std::string extra_root;
    std::optional<Reason> refused;
    const char* code;  // the system's error, as its text shows it
  } cases[] = {
      {"a private authority is no system root", {der(made.direct)}, "localhost", "", Reason::UnknownIssuer,
       "(0x800B010A)"},
      {"the private authority as the extra root", {der(made.direct)}, "localhost", der(made.root), std::nullopt, ""},
      {"an IP address the leaf names", {der(made.direct)}, "127.0.0.1", der(made.root), std::nullopt, ""},
      {"an IPv6 address the leaf names", {der(made.direct)}, "::1", der(made.root), std::nullopt, ""},
      {"no name asked for", {der(made.direct)}, "", der(made.root), std::nullopt, ""},
      {"a name the leaf does not carry", {der(made.other_name)}, "localhost", der(made.root), Reason::NameMismatch,
       "(0x800B010F)"},
      {"an IP address the leaf does not carry", {der(made.other_name)}, "127.0.0.1", der(made.root),
       Reason::NameMismatch, "(0x800B010F)"},
      {"an intermediate the server sends", {der(made.through_intermediate), der(made.intermediate)}, "localhost",
       der(made.root), std::nullopt, ""},
      {"an intermediate the server leaves out", {der(made.through_intermediate)}, "localhost", der(made.root),
       Reason::UnknownIssuer, "(0x800B010A)"},
      {"another authority as the extra root", {der(made.direct)}, "localhost", der(made.other_root),
       Reason::UnknownIssuer, "(0x800B010A)"},
      {"a self-signed leaf", {der(made.self_signed)}, "broker.other.example", der(made.root), Reason::UnknownIssuer,
       "(0x800B0109)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refusal = check_server_chain(c.chain, c.name, c.extra_root);
    // Trust versus refusal is compared first; the refusal text, or "trusted", shows which way an
    // unexpected result went.
    ASSERT_EQ(refusal.has_value(), c.refused.has_value()) << (refusal ? refusal->text : "trusted");
    if (!refusal) continue;
    EXPECT_EQ(refusal->reason, *c.refused);
    EXPECT_THAT(refusal->text, ::testing::EndsWith(c.code));
    // The text must be longer than the code plus one separating character, so the system's message
    // precedes it.
    EXPECT_GT(refusal->text.size(), std::string_view(c.code).size() + 1) << "the system's words come first";
  }
}

}  // namespace
}  // namespace vekagent::platform::windows
