#pragma once

// The proxy settings that the system keeps for the account the process runs as: on Windows
// its Internet Settings (HKEY_CURRENT_USER), where the system's own HTTP clients find them.
// Other systems keep none; there proxies come from the environment alone.

#include <string>
#include <string_view>

namespace vekagent::platform {

// The settings' own texts; what they mean for a URL is http/proxy_choice.h's.
struct ProxySettings {
  bool enabled = false;  // ProxyEnable
  std::string server;    // ProxyServer: "host:port", or "http=host:port;https=host:port;…"
  std::string bypass;    // ProxyOverride: host patterns separated by ';'
  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// Where the account keeps them, under HKEY_CURRENT_USER.
inline constexpr std::string_view kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The settings kept under `key` (a path under HKEY_CURRENT_USER; tests name one of their own).
// A missing key or value, or one of another type, counts as not set (ProxyEnable: off).
ProxySettings read_proxy_settings(std::string_view key);

}  // namespace vekagent::platform
