/*
 * Reads the current user's proxy settings under the given registry key path, each value falling
 * back to off or empty when missing.
 */
#include "platform/proxy_settings.h"

#include "platform/windows/registry.h"
#include "platform/windows/wide.h"

namespace vekagent::platform {

ProxySettings read_proxy_settings(std::string_view key) {
  const std::wstring path = windows::to_wide(key);
  ProxySettings settings;
  // Any nonzero ProxyEnable counts as on; a missing value reads as 0, so off.
  settings.enabled = windows::registry_number(HKEY_CURRENT_USER, path, L"ProxyEnable").value_or(0) != 0;
  settings.server = windows::registry_text(HKEY_CURRENT_USER, path, L"ProxyServer").value_or(std::string());
  settings.bypass = windows::registry_text(HKEY_CURRENT_USER, path, L"ProxyOverride").value_or(std::string());
  return settings;
}

}  // namespace vekagent::platform
