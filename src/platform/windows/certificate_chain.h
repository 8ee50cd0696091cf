#pragma once

// The system's judgement of a TLS server's certificate chain: its chain engine builds the
// chain and its SSL policy decides, as Windows' own TLS clients do.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vekagent::platform::windows {

struct ChainRefusal {
  // What the policy found, in as much detail as a TLS alert tells.
  enum class Reason { UnknownIssuer, NameMismatch, Expired, Revoked, WrongUsage, Other };
  Reason reason;
  std::string text;  // the system's words for its error (CERT_E_…, or the one that stopped the check), and its code
};

// Checks `chain` (DER certificates as the server sent them, the leaf first and always there)
// for `name` (a host name or IP address; empty: the name is not checked), trusting
// `extra_root` (DER; empty for none) beside the system's roots. None when the server is
// trusted.
std::optional<ChainRefusal> check_server_chain(const std::vector<std::string>& chain, const std::string& name,
                                               std::string_view extra_root);

}  // namespace vekagent::platform::windows
