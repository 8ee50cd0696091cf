#pragma once

// The host's facts as the server report tells them to the broker: one plain value, gathered
// afresh for every report but for the facts found once per session.

#include <optional>
#include <string>
#include <vector>

#include "host/cloud.h"
#include "host/gpus.h"
#include "platform/system_info.h"

namespace vekagent::host {

// Found once per session, after the handshake; absent when it could not be found.
struct SessionFacts {
  std::optional<KivInfo> kiv_info;       // the cloud instance's identity
  std::optional<std::string> dns_name;  // the host's default DNS name
  friend bool operator==(const SessionFacts&, const SessionFacts&) = default;
};

struct HostFacts {
  std::string ip_address;  // "0.0.0.0" when the host has none to tell
  std::string host_name;   // empty when it cannot be read
  SessionFacts session;
  platform::SystemSnapshot system;                          // memory, processors, load, release
  std::optional<std::string> os_version;                    // absent when the query yields none
  std::optional<std::vector<GpuData>> gpus;                 // those to report; absent when the query failed
  std::optional<std::vector<std::string>> logged_in_users;  // absent when `quser` failed
  friend bool operator==(const HostFacts&, const HostFacts&) = default;
};

}  // namespace vekagent::host
