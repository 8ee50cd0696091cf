#pragma once

// Whether a TLS client trusts the server it talks to. OpenSSL carries the protocol on every
// system; the decision on the server's certificate chain is the system's own: on Windows its
// chain engine and SSL policy, so that the machine's roots, their automatic update and its
// enterprise policy apply; elsewhere OpenSSL's verification against the system's root files.
// Beside the system's roots a client may trust one root of its own.
//
// The name the server's certificate must carry is the one the session's verification
// parameters hold (SSL_set1_host, X509_VERIFY_PARAM_set1_ip_asc). On Windows a session that sets
// none is checked for the server name it announces (SNI), and one that announces none (an IP
// address, through curl) is left to the caller's own check of the name.

#include <memory>
#include <optional>
#include <string>

#include <openssl/types.h>

#include "base/result.h"

namespace vekagent::platform {

class ServerCheck;

// The roots a client trusts. Copies share them.
class TrustedRoots {
 public:
  // Gathers what a check needs, with `extra_root` (may be null) trusted beside the system's
  // roots. Where OpenSSL decides, that means reading the system's root files (about a
  // megabyte: call this on a blocking thread); on Windows only the extra root is kept, for the
  // system's store is asked at each check. Fails with what could not be done; OpenSSL's error
  // queue holds its reasons.
  static Result<TrustedRoots, std::string> load(X509* extra_root);

  struct Roots;

 private:
  friend class ServerCheck;
  explicit TrustedRoots(std::shared_ptr<const Roots> roots) : roots_(std::move(roots)) {}
  std::shared_ptr<const Roots> roots_;
};

// Checks the servers of the TLS contexts it is applied to. Copies share one record of the last
// refusal.
class ServerCheck {
 public:
  explicit ServerCheck(TrustedRoots roots);

  // Makes every session of `context` check its server against the roots and end the handshake
  // when the check refuses it; the context keeps what the check needs for as long as it lives.
  // Fails with what could not be done; OpenSSL's error queue holds its reasons.
  Result<void, std::string> apply(SSL_CTX* context) const;

  // Why the check refused a server of the context it was applied to last, where the system
  // rather than OpenSSL judged (Windows): the system's own words. None where OpenSSL's verify
  // result tells the reason, as the TLS stream and curl report it.
  std::optional<std::string> refusal() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vekagent::platform
