#pragma once

// Facts the host's programs print: the management queries through PowerShell and the users
// `quser` lists. Each runs a fresh child under the command runner's limit, awaited without
// blocking the thread; a child that fails to run or passes the limit gives nothing.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host/gpus.h"

namespace vekagent::host {

// "Get-CimInstance -ClassName {class_name} | select {properties} | ConvertTo-JSON" run by
// `powershell`: its standard output when that is UTF-8, whatever the exit status.
boost::asio::awaitable<std::optional<std::string>> wmi_query(std::string class_name, std::string properties);

// The operating system's version text.
boost::asio::awaitable<std::optional<std::string>> get_os_version();

// The graphics adapters, all of them; filter_gpus picks those to report.
boost::asio::awaitable<std::optional<std::vector<GpuData>>> get_gpus();

// Whether the host is an instance of the cloud's compute service, by its product UUID.
boost::asio::awaitable<bool> is_kd4_machine();

// The logged-on users, by `quser` through PowerShell. A failed run is logged at WARN and
// gives nothing.
boost::asio::awaitable<std::optional<std::vector<std::string>>> get_logged_in_users();

}  // namespace vekagent::host
