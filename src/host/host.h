#pragma once

// What one broker session knows about its host: the system-information collector and the
// facts found once per session, and where every fact comes from. Only the session's own task
// touches it, so it takes no lock.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "host/facts.h"
#include "platform/host_name.h"
#include "platform/system_info.h"
#include "utils/ip_address.h"
#include "windows/task_error.h"

namespace vekagent::host {

// The cloud's instance metadata service, on its fixed link-local address.
inline constexpr std::string_view kMetadataAddress = "http://169.254.169.254";

// Where the host's facts come from: the one seam through which the agent sees its host, so
// that the server identity at start and every report read the same name and address. Tests
// point each at something of their own.
struct HostSources {
  std::filesystem::path system_root = "/";  // the collector reads its system files below it
  std::string metadata_address = std::string(kMetadataAddress);
  utils::InterfaceLister list_interfaces = platform::list_interface_addresses;
  std::function<std::string()> host_name = platform::physical_dns_host_name;

  // The host's address as the broker is told it.
  std::string ip_address() const { return utils::get_ip_address(list_interfaces); }
};

class Host {
 public:
  // Reads every fact of the collector once; the session's facts are `known` (by default none)
  // until collected.
  explicit Host(HostSources sources = {}, SessionFacts known = {});

  const HostSources& sources() const { return sources_; }
  const SessionFacts& session_facts() const { return session_; }

  // The session's facts, each set once per session, absent when it cannot be had: the cloud
  // identity, then the DNS name. Failures are logged. `blocking` is the pool that HTTP
  // transfers run on.
  boost::asio::awaitable<void> collect_session_facts(boost::asio::any_io_executor blocking);
  // Sets the cloud identity from the metadata service's identity document on a cloud instance,
  // and to nothing elsewhere or when the document cannot be had.
  boost::asio::awaitable<void> update_kiv_info(boost::asio::any_io_executor blocking);
  // Sets the DNS name: on a cloud instance the metadata service's local host name, elsewhere
  // what `nslookup` answers for the host's address.
  boost::asio::awaitable<void> update_dns_name(boost::asio::any_io_executor blocking);

  // The host's address and name, read afresh, with the session's facts: what a report names
  // before it asks the display server anything.
  HostFacts identify() const;
  // The rest of `facts`, read afresh: the collector, the operating system's version, the
  // graphics adapters to report and the logged-on users. Never fails: what cannot be read is
  // absent or zero.
  boost::asio::awaitable<HostFacts> read_system(HostFacts facts);

 private:
  HostSources sources_;
  platform::SystemInfoCollector collector_;
  SessionFacts session_;
};

// The host's name from the outcome of `nslookup`; a failed run is logged at WARN and gives
// nothing, as does output without the host's name.
std::optional<std::string> parse_dns_name(const Result<std::string, windows::TaskError>& outcome);

}  // namespace vekagent::host
