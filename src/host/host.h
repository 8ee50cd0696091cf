#pragma once

// What one broker session knows about its host: the system-information collector, the
// graphics vendors never reported, and the cloud identity and DNS name found once per session.
// Only the session's own task touches it, so it takes no lock.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/cloud.h"
#include "platform/system_info.h"
#include "utils/ip_address.h"

namespace vekagent::host {

// The cloud's instance metadata service, on its fixed link-local address.
inline constexpr std::string_view kMetadataAddress = "http://169.254.169.254";

// Where the host's facts come from; tests point each at something of their own.
struct HostSources {
  std::filesystem::path system_root = "/";  // the collector reads its system files below it
  std::string metadata_address = std::string(kMetadataAddress);
  utils::InterfaceLister list_interfaces = platform::list_interface_addresses;
};

class Host {
 public:
  // Reads every fact of the collector once; the cloud identity and DNS name stay absent.
  explicit Host(HostSources sources = {});

  const HostSources& sources() const { return sources_; }

  platform::SystemInfoCollector collector;
  std::set<std::string> ignored_gpu_vendors{"(Standard display types)", "Cirrus Logic"};
  std::optional<std::string> dns_name;
  std::optional<KivInfo> kiv_info;

 private:
  HostSources sources_;
};

}  // namespace vekagent::host
