#include "platform/server_trust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <vector>

#include "platform/windows/certificate_chain.h"

namespace vekagent::platform {

// The system's stores are asked at each check; only the extra root is kept, as DER.
struct TrustedRoots::Roots {
  std::string extra_root;
};

struct ServerCheck::State {
  explicit State(std::shared_ptr<const TrustedRoots::Roots> trusted) : roots(std::move(trusted)) {}

  void record(std::optional<std::string> reason) {
    const std::lock_guard lock(mutex);
    refusal = std::move(reason);
  }

  std::shared_ptr<const TrustedRoots::Roots> roots;
  std::mutex mutex;  // contexts are used on the threads of their transfers
  std::optional<std::string> refusal;
};

namespace {

using State = ServerCheck::State;

std::optional<std::string> der_of(X509* certificate) {
  unsigned char* data = nullptr;
  const int size = i2d_X509(certificate, &data);
  if (size <= 0) return std::nullopt;
  std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  OPENSSL_free(data);
  return der;
}

// The context's share of the check lives as long as the context.
void free_state(void*, void* state, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::shared_ptr<State>*>(state);
}

int state_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_state);
  return index;
}

// The name the leaf must carry: the host or address the session verifies, else the name it
// announced.
std::string expected_name(X509_STORE_CTX* store) {
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(store);
  if (const char* host = X509_VERIFY_PARAM_get0_host(parameters, 0)) return host;
  if (char* address = X509_VERIFY_PARAM_get1_ip_asc(parameters)) {
    std::string text(address);
    OPENSSL_free(address);
    return text;
  }
  const auto* session =
      static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const char* announced = session != nullptr ? SSL_get_servername(session, TLSEXT_NAMETYPE_host_name) : nullptr;
  return announced != nullptr ? announced : "";
}

// OpenSSL's nearest reason for the system's, which picks the alert the server is sent.
int openssl_error_of(windows::ChainRefusal::Reason reason) {
  using Reason = windows::ChainRefusal::Reason;
  switch (reason) {
    case Reason::UnknownIssuer: return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case Reason::NameMismatch: return X509_V_ERR_HOSTNAME_MISMATCH;
    case Reason::Expired: return X509_V_ERR_CERT_HAS_EXPIRED;
    case Reason::Revoked: return X509_V_ERR_CERT_REVOKED;
    case Reason::WrongUsage: return X509_V_ERR_INVALID_PURPOSE;
    case Reason::Other: break;
  }
  return X509_V_ERR_CERT_REJECTED;
}

// Takes the place of OpenSSL's verification of the server's chain.
int check_with_system(X509_STORE_CTX* store, void* argument) {
  auto& state = *static_cast<State*>(argument);
  // The leaf first, then the rest of what the server sent (the leaf among it).
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  std::vector<std::string> chain;
  auto add = [&chain](X509* certificate) {
    auto der = der_of(certificate);
    if (der) chain.push_back(std::move(*der));
    return der.has_value();
  };
  bool encoded = add(leaf);
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  for (int i = 0; i < sk_X509_num(sent) && encoded; ++i) {
    X509* certificate = sk_X509_value(sent, i);
    encoded = X509_cmp(certificate, leaf) == 0 || add(certificate);
  }
  if (!encoded) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  auto refused = windows::check_server_chain(chain, expected_name(store), state.roots->extra_root);
  if (!refused) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(store, openssl_error_of(refused->reason));
  state.record(std::move(refused->text));
  return 0;
}

}  // namespace

Result<TrustedRoots, std::string> TrustedRoots::load(X509* extra_root) {
  Roots roots;
  if (extra_root != nullptr) {
    auto der = der_of(extra_root);
    if (!der) return unexpected(std::string("cannot add the trusted certificate"));
    roots.extra_root = std::move(*der);
  }
  return TrustedRoots(std::make_shared<const Roots>(std::move(roots)));
}

ServerCheck::ServerCheck(TrustedRoots roots) : state_(std::make_shared<State>(std::move(roots.roots_))) {}

Result<void, std::string> ServerCheck::apply(SSL_CTX* context) const {
  state_->record(std::nullopt);
  const int index = state_index();
  if (index < 0) return unexpected(std::string("cannot attach the certificate check"));
  auto share = std::make_unique<std::shared_ptr<State>>(state_);
  auto* earlier = static_cast<std::shared_ptr<State>*>(SSL_CTX_get_ex_data(context, index));
  if (SSL_CTX_set_ex_data(context, index, share.get()) != 1) {
    return unexpected(std::string("cannot attach the certificate check"));
  }
  share.release();
  delete earlier;
  SSL_CTX_set_cert_verify_callback(context, &check_with_system, state_.get());
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return {};
}

std::optional<std::string> ServerCheck::refusal() const {
  const std::lock_guard lock(state_->mutex);
  return state_->refusal;
}

}  // namespace vekagent::platform
