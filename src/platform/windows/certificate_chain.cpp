#include "platform/windows/certificate_chain.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform/windows/wide.h"

namespace vekagent::platform::windows {
namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertificateFreer {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

using Reason = ChainRefusal::Reason;

// The errors a server's chain commonly meets, with words for those the system has none for
// (Wine has none for any of them).
struct KnownError {
  HRESULT code;
  Reason reason;
  const char* words;
};
constexpr KnownError kKnownErrors[] = {
    {CERT_E_UNTRUSTEDROOT, Reason::UnknownIssuer, "The certificate chain ends at a root that is not trusted."},
    {CERT_E_CHAINING, Reason::UnknownIssuer, "The certificate chain does not reach a trusted root."},
    {CERT_E_CN_NO_MATCH, Reason::NameMismatch, "The certificate is not valid for the server's name."},
    {CERT_E_EXPIRED, Reason::Expired, "The certificate has expired or is not yet valid."},
    {CRYPT_E_REVOKED, Reason::Revoked, "The certificate has been revoked."},
    {CERT_E_WRONG_USAGE, Reason::WrongUsage, "The certificate is not meant for authenticating a server."},
};

ChainRefusal refusal_of(DWORD code) {
  const KnownError* known = nullptr;
  for (const auto& error : kKnownErrors) {
    if (static_cast<DWORD>(error.code) == code) known = &error;
  }
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  LocalFree(buffer);
  while (!message.empty() && iswspace(message.back())) message.pop_back();
  std::string words = from_wide_lossy(message);
  if (words.empty()) words = known != nullptr ? known->words : "The certificate check failed.";
  return {known != nullptr ? known->reason : Reason::Other, fmt::format("{} (0x{:08X})", words, code)};
}

ChainRefusal last_error_refusal() { return refusal_of(GetLastError()); }

bool add_certificate(HCERTSTORE store, std::string_view der, PCCERT_CONTEXT* added) {
  return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, added) != FALSE;
}

// Whether the certificate at the top of the chain is `root`.
bool ends_at(const CERT_CHAIN_CONTEXT& chain, std::string_view root) {
  if (chain.cChain == 0) return false;
  const CERT_SIMPLE_CHAIN& last = *chain.rgpChain[chain.cChain - 1];
  if (last.cElement == 0) return false;
  const CERT_CONTEXT& top = *last.rgpElement[last.cElement - 1]->pCertContext;
  return std::string_view(reinterpret_cast<const char*>(top.pbCertEncoded), top.cbCertEncoded) == root;
}

// The bytes of an IP address written as text (4 for IPv4, 16 for IPv6); none for a host name.
std::optional<std::string> address_bytes(const std::string& name) {
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  return std::nullopt;
}

// Whether the leaf's subject alternative names hold the IP address `address` (its bytes).
bool names_address(const CERT_CONTEXT& leaf, std::string_view address) {
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, leaf.pCertInfo->cExtension, leaf.pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  const std::unique_ptr<CERT_ALT_NAME_INFO, decltype(&LocalFree)> owned(names, &LocalFree);
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
        std::string_view(reinterpret_cast<const char*>(entry.IPAddress.pbData), entry.IPAddress.cbData) == address) {
      return true;
    }
  }
  return false;
}

// The SSL policy's verdict on a server's chain, with the errors of `ignored` (SECURITY_FLAG_…)
// passed over: 0 when it holds.
DWORD ssl_policy_error(PCCERT_CHAIN_CONTEXT chain, const std::wstring& host, DWORD ignored) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = ignored;
  ssl.pwszServerName = host.empty() ? nullptr : const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) return GetLastError();
  return status.dwError;
}

}  // namespace

std::optional<ChainRefusal> check_server_chain(const std::vector<std::string>& chain, const std::string& name,
                                               std::string_view extra_root) {
  // The certificates the server sent, and the extra root, are where the chain engine looks
  // for issuers beside the system's stores.
  const Store offered(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!offered) return last_error_refusal();
  PCCERT_CONTEXT added_leaf = nullptr;
  if (!add_certificate(offered.get(), chain.front(), &added_leaf)) return last_error_refusal();
  const Certificate leaf(added_leaf);
  for (size_t i = 1; i < chain.size(); ++i) {
    if (!add_certificate(offered.get(), chain[i], nullptr)) return last_error_refusal();
  }
  if (!extra_root.empty() && !add_certificate(offered.get(), extra_root, nullptr)) return last_error_refusal();

  // A chain for a TLS server: every certificate in it must allow server authentication.
  // Revocation is not asked for, as by the system's own HTTP clients unless told to.
  LPSTR server_authentication = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = &server_authentication;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf.get(), nullptr, offered.get(), &parameters, 0, nullptr, &built)) {
    return last_error_refusal();
  }
  const Chain owned(built);

  // The policy matches host names; how it reads an IP address differs among the system's
  // versions (Wine's matches DNS names only), so an address is matched here, byte for byte,
  // against the leaf's IP address entries.
  const auto address = address_bytes(name);
  const std::wstring host = address ? std::wstring() : to_wide(name);
  DWORD error = ssl_policy_error(built, host, 0);
  // The extra root is no root of the system's: a complete chain that ends there is refused as
  // ending at an untrusted root, and the policy's other checks (name, validity, usage) are asked
  // again with that one error passed over.
  const bool partial = (built->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) != 0;
  if (error == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) && !extra_root.empty() && !partial &&
      ends_at(*built, extra_root)) {
    error = ssl_policy_error(built, host, SECURITY_FLAG_IGNORE_UNKNOWN_CA);
  }
  // A chain that reaches no root is refused whatever the policy says (Wine's passes it).
  if (error == 0 && partial) error = static_cast<DWORD>(CERT_E_CHAINING);
  if (error == 0 && address && !names_address(*leaf, *address)) error = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
  if (error == 0) return std::nullopt;
  return refusal_of(error);
}

}  // namespace vekagent::platform::windows
