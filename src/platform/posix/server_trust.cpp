/*
 * Builds an OpenSSL certificate store from the system's default roots plus an optional extra root,
 * and applies it to TLS contexts so that the peer's certificate chain is checked against it.
 * TrustedRoots owns the store through a shared pointer, and each ServerCheck built from it shares
 * that same store, so one load serves many contexts.
 */
#include "platform/server_trust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vekagent::platform {

// OpenSSL verifies against a store of the system's roots and the extra one.
struct TrustedRoots::Roots {
  std::shared_ptr<X509_STORE> store;
};

struct ServerCheck::State {
  std::shared_ptr<const TrustedRoots::Roots> roots;
};

Result<TrustedRoots, std::string> TrustedRoots::load(X509* extra_root) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), &X509_STORE_free);
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
    return unexpected(std::string("cannot load the system's trusted roots"));
  }
  if (extra_root != nullptr && X509_STORE_add_cert(store.get(), extra_root) != 1) {
    return unexpected(std::string("cannot add the trusted certificate"));
  }
  return TrustedRoots(std::make_shared<const Roots>(Roots{std::move(store)}));
}

ServerCheck::ServerCheck(TrustedRoots roots) : state_(std::make_shared<State>(State{std::move(roots.roots_)})) {}

Result<void, std::string> ServerCheck::apply(SSL_CTX* context) const {
  // The set1 call takes a reference of its own to the store, so the context keeps it after every
  // ServerCheck is gone.
  SSL_CTX_set1_cert_store(context, state_->roots->store.get());
  // SSL_VERIFY_PEER with no callback makes the handshake fail when the server's chain does not
  // lead to a root in the store.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return {};
}

// POSIX refuses nothing up front: every check is left to OpenSSL's verification.
std::optional<std::string> ServerCheck::refusal() const { return std::nullopt; }

}  // namespace vekagent::platform
