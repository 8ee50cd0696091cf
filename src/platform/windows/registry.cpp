/*
 * Reads typed registry values: text by a size query and then a read, converted from UTF-16 to
 * UTF-8, and 32-bit numbers in a single read.
 */
#include "platform/windows/registry.h"

#include <algorithm>

#include "platform/windows/wide.h"

namespace vekagent::platform::windows {

std::optional<std::string> registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The first call gives the size in bytes with NULs counted; for example, 12 bytes makes 6 wide
  // units.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  // If the value grew since the size query, this read does not succeed, so none is returned.
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size counts the terminating NUL.
  value.resize(std::min<size_t>(value.size(), size / sizeof(wchar_t)));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return from_wide(value);
}

std::optional<uint32_t> registry_number(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vekagent::platform::windows
