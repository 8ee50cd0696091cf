#pragma once

// The development broker's own folder: the authority certificate that the agent trusts
// (its ca_file), the server certificate and key the broker presents, and the screenshots it
// saves. The certificates are made the first time the folder is used and kept from then on;
// the authority's key is never written, so nothing else can be issued in its name.

#include <filesystem>
#include <string>

#include "loopback_broker/certificates.h"
#include "base/result.h"

namespace vekagent::devbroker {

struct BrokerFolder {
  std::filesystem::path root;  // absolute
  std::filesystem::path ca_file;
  std::filesystem::path screenshots;
  loopback::PemIdentity server;
  bool made_now = false;  // the certificates were made by this call
};

// Opens the folder, making it (owner-only) and its certificates when they are missing.
Result<BrokerFolder, std::string> open_broker_folder(const std::filesystem::path& folder);

}  // namespace vekagent::devbroker
