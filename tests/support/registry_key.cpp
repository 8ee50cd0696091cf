/*
 * Makes a registry key of the test's own under HKEY_CURRENT_USER, named by the process id and a
 * counter within the process, and writes values into it; the destructor deletes the key's tree and
 * then the key itself.
 */
#include "registry_key.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace vekagent::testing {
namespace {

// The texts here are ASCII.
std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

void set_value(const std::string& key, std::string_view name, DWORD type, const void* data, DWORD size) {
  if (RegSetKeyValueW(HKEY_CURRENT_USER, wide(key).c_str(), wide(name).c_str(), type, data, size) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot write the registry value " + std::string(name));
  }
}

}  // namespace

ScopedRegistryKey::ScopedRegistryKey() {
  static std::atomic<int> made{0};
  // For example, the third key made by process 4242 is Software\VekTests\4242-2.
  path_ = "Software\\VekTests\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    throw std::runtime_error("cannot make the registry key " + path_);
  }
  RegCloseKey(key);
}

ScopedRegistryKey::~ScopedRegistryKey() {
  // Both deletions ignore their results, so a destructor that fails to remove the key does not
  // throw.
  RegDeleteTreeW(HKEY_CURRENT_USER, wide(path_).c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, wide(path_).c_str());
}

void ScopedRegistryKey::set_number(std::string_view name, std::uint32_t value) const {
  const DWORD number = value;
  set_value(path_, name, REG_DWORD, &number, sizeof number);
}

void ScopedRegistryKey::set_text(std::string_view name, std::string_view value) const {
  const std::wstring text = wide(value);
  // The REG_SZ size counts the terminating null: "ab" gives 3 wide characters, 6 bytes.
  set_value(path_, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace vekagent::testing
