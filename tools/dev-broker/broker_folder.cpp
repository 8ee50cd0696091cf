/*
 * Prepares the broker's folder and TLS identity. open_broker_folder resolves the folder to an
 * absolute path, makes it owner-only when it is new, and makes its screenshots subfolder on every
 * call. It reuses the saved server certificate and key when both can be read and the authority
 * file exists. Otherwise it makes a new authority and a server certificate signed by it, then
 * writes both certificates and the key through save.
 */
#include "broker_folder.h"

#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "support/text_file.h"

namespace vekagent::devbroker {
namespace fs = std::filesystem;

namespace {

// Wraps replace_file so that a failure names the file, as in "cannot write /x/ca.pem: " followed
// by the cause.
Result<void, std::string> save(const fs::path& path, std::string_view text, FileAccess access) {
  if (auto saved = replace_file(path, text, access); !saved) {
    return tl::unexpected(fmt::format("cannot write {}: {}", path, saved.error().display()));
  }
  return {};
}

}  // namespace

Result<BrokerFolder, std::string> open_broker_folder(const fs::path& folder) {
  std::error_code error;
  BrokerFolder opened;
  opened.root = fs::absolute(folder, error);
  if (error) return tl::unexpected(fmt::format("cannot use the folder {}: {}", folder, error.message()));
  opened.ca_file = opened.root / "ca.pem";
  opened.screenshots = opened.root / "screenshots";
  const fs::path certificate = opened.root / "server.pem";
  const fs::path key = opened.root / "server.key";

  // Permissions are set only when this call makes the folder; an existing folder keeps its own.
  if (!fs::exists(opened.root)) {
    fs::create_directories(opened.root, error);
    if (!error) fs::permissions(opened.root, fs::perms::owner_all, error);
    if (error) return tl::unexpected(fmt::format("cannot make the folder {}: {}", opened.root, error.message()));
  }
  fs::create_directories(opened.screenshots, error);
  if (error) return tl::unexpected(fmt::format("cannot make the folder {}: {}", opened.screenshots, error.message()));

  auto kept_certificate = read_file(certificate);
  auto kept_key = read_file(key);
  // The authority file is only checked for existence, not read; the server identity comes from the
  // two files alone.
  if (kept_certificate && kept_key && fs::exists(opened.ca_file)) {
    opened.server = {std::move(*kept_certificate), std::move(*kept_key)};
    return opened;
  }
  // RSA keys: agents of the Windows build under Wine check the broker through Wine's crypt32,
  // which now and then refuses a valid ECDSA signature.
  const loopback::PemIdentity authority =
      loopback::make_authority("VEK development broker authority", nullptr, 1, loopback::KeyKind::Rsa2048);
  opened.server = loopback::make_server_certificate("localhost", "IP:127.0.0.1,DNS:localhost", &authority, 2,
                                                    loopback::KeyKind::Rsa2048);
  opened.made_now = true;
  // The three saves in the braced list all run, in order, before the loop starts; the loop then
  // reports the first one that failed.
  for (auto saved : {save(opened.ca_file, authority.certificate, FileAccess::Default),
                     save(certificate, opened.server.certificate, FileAccess::Default),
                     save(key, opened.server.private_key, FileAccess::OwnerOnly)}) {
    if (!saved) return tl::unexpected(saved.error());
  }
  return opened;
}

}  // namespace vekagent::devbroker
