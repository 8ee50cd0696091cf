#pragma once

// What one broker session knows about its host: the system-information collector, the
// graphics vendors never reported, and the cloud identity and DNS name found once per session.
// Only the session's own task touches it, so it takes no lock.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "host/cloud.h"
#include "platform/host_name.h"
#include "platform/system_info.h"
#include "utils/ip_address.h"
#include "windows/task_error.h"

namespace vekagent::host {

// The cloud's instance metadata service, on its fixed link-local address.
inline constexpr std::string_view kMetadataAddress = "http://169.254.169.254";

// Where the host's facts come from; tests point each at something of their own.
struct HostSources {
  std::filesystem::path system_root = "/";  // the collector reads its system files below it
  std::string metadata_address = std::string(kMetadataAddress);
  utils::InterfaceLister list_interfaces = platform::list_interface_addresses;
  std::function<std::string()> host_name = platform::physical_dns_host_name;
};

class Host {
 public:
  // Reads every fact of the collector once; the cloud identity and DNS name stay absent.
  explicit Host(HostSources sources = {});

  const HostSources& sources() const { return sources_; }

  // Sets `kiv_info` from the metadata service's identity document on a cloud instance, and
  // to nothing elsewhere or when the document cannot be had. Failures are logged. `blocking`
  // is the pool that HTTP transfers run on.
  boost::asio::awaitable<void> update_kiv_info(boost::asio::any_io_executor blocking);
  // Sets `dns_name`: on a cloud instance the metadata service's local host name, elsewhere
  // what `nslookup` answers for the host's address; nothing when neither can be had.
  boost::asio::awaitable<void> update_dns_name(boost::asio::any_io_executor blocking);

  platform::SystemInfoCollector collector;
  std::set<std::string> ignored_gpu_vendors{"(Standard display types)", "Cirrus Logic"};
  std::optional<std::string> dns_name;
  std::optional<KivInfo> kiv_info;

 private:
  HostSources sources_;
};

// The host's name from the outcome of `nslookup`; a failed run is logged at WARN and gives
// nothing, as does output without the host's name.
std::optional<std::string> parse_dns_name(const Result<std::string, windows::TaskError>& outcome);

}  // namespace vekagent::host
