/*
 * Reads the machine's physical DNS host name as UTF-8, or an empty string when it cannot be read
 * or converted.
 */
#include "platform/host_name.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace vekagent::platform {

std::string physical_dns_host_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
  name.resize(size);
  return windows::from_wide(name).value_or(std::string());
}

}  // namespace vekagent::platform
