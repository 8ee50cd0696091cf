/*
 * Gathers what one broker session reports about its host. The constructor hands the system root to
 * the collector. collect_session_facts then sets the cloud identity and the DNS name, and each of
 * these asks the product UUID whether to query the metadata service. identify copies the address,
 * the name and the session facts into a fresh HostFacts. read_system fills in the rest by
 * refreshing the collector and running the management queries.
 */
#include "host/host.h"

#include <utility>

#include "base/debug.h"
#include "command/command.h"
#include "host/log_target.h"
#include "host/metadata.h"
#include "host/queries.h"
#include "log/log.h"
#include "windows/shell.h"

namespace vekagent::host {
namespace {

// The identity document, read as the HTTP client reads a reply into a record: a body that is
// not one is the client's error too.
boost::asio::awaitable<Result<KivInfo, http::HttpError>> read_identity_document(
    std::string base_address, boost::asio::any_io_executor blocking) {
  // The token request and the GET both go through get_instance_metadata, and any transport error
  // from either is passed on unchanged.
  auto reply = co_await get_instance_metadata(std::move(base_address), std::string(kIdentityDocumentPath),
                                              std::move(blocking));
  if (!reply) co_return unexpected(std::move(reply.error()));
  auto document = parse_kiv_info(reply->body);
  if (!document) {
    // A body that does not parse becomes an HttpError carrying the JSON error's display text, so
    // the caller handles a single error type.
    co_return unexpected(http::HttpError("the identity document cannot be read: " + document.error().display()));
  }
  co_return std::move(*document);
}

}  // namespace

Host::Host(HostSources sources, SessionFacts known)
    : sources_(std::move(sources)), collector_(sources_.system_root), session_(std::move(known)) {}

boost::asio::awaitable<void> Host::collect_session_facts(boost::asio::any_io_executor blocking) {
  co_await update_kiv_info(blocking);
  co_await update_dns_name(std::move(blocking));
}

// Each step sets its fact once per session, absent included, so both start from nothing.
boost::asio::awaitable<void> Host::update_kiv_info(boost::asio::any_io_executor blocking) {
  // This is cleared first so that a skipped or failed lookup leaves nothing over from an earlier
  // collection.
  session_.kiv_info.reset();
  if (!co_await is_kd4_machine()) {
    LOG_INFO(kLogTarget, "Not Kd4 machine: will not query PXLR");
    co_return;
  }
  LOG_INFO(kLogTarget, "Kd4 machine: querying PXLR");
  auto document = co_await read_identity_document(sources_.metadata_address, std::move(blocking));
  if (!document) {
    LOG_WARN(kLogTarget, "Error retrieving kiv metadata: {}", document.error().display());
    co_return;
  }
  session_.kiv_info = std::move(*document);
}

boost::asio::awaitable<void> Host::update_dns_name(boost::asio::any_io_executor blocking) {
  session_.dns_name.reset();
  // The product query runs a second time here; the answer update_kiv_info got is not kept.
  if (co_await is_kd4_machine()) {
    LOG_INFO(kLogTarget, "KD4 machine: querying PXLR");
    auto reply = co_await get_instance_metadata(sources_.metadata_address, std::string(kLocalHostnamePath),
                                                std::move(blocking));
    if (!reply) {
      LOG_WARN(kLogTarget, "Error retrieving dns name: {}", reply.error().display());
      co_return;
    }
    // The whole body is taken, decoded lossily as UTF-8, whatever the reply's status.
    session_.dns_name = utf8_lossy(reply->body);
    co_return;
  }
  LOG_INFO(kLogTarget, "Not KD4 machine: will not query PXLR but will get dns_name from nslookup");
  auto nslookup = command::Command::system_program("cmd");
  // cmd /C runs nslookup on the same address that identify reports to the broker.
  nslookup.arg("/C").arg("nslookup " + sources_.ip_address());
  const auto outcome = co_await windows::run_shell_command(std::move(nslookup));
  session_.dns_name = parse_dns_name(outcome);
}

HostFacts Host::identify() const {
  HostFacts facts;
  facts.ip_address = sources_.ip_address();
  facts.host_name = sources_.host_name();
  facts.session = session_;
  return facts;
}

boost::asio::awaitable<HostFacts> Host::read_system(HostFacts facts) {
  // refresh must come before snapshot so that the snapshot holds this report's figures and not the
  // previous ones.
  collector_.refresh();
  facts.system = collector_.snapshot();
  facts.os_version = co_await get_os_version();
  // A failed query leaves gpus absent, while a successful one is narrowed to the adapters to
  // report, which may leave an empty list.
  if (auto gpus = co_await get_gpus()) facts.gpus = filter_gpus(std::move(*gpus), kIgnoredGpuVendors);
  facts.logged_in_users = co_await get_logged_in_users();
  co_return facts;
}

std::optional<std::string> parse_dns_name(const Result<std::string, windows::TaskError>& outcome) {
  if (!outcome) {
    LOG_WARN(kLogTarget, "Error running command to get dns name {}", outcome.error().debug());
    return std::nullopt;
  }
  return dns_name_from_nslookup(*outcome);
}

}  // namespace vekagent::host
