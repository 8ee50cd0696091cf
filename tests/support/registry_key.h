#pragma once

// A registry key of the test's own under HKEY_CURRENT_USER (Windows only). Tests of one Wine
// prefix run side by side, so none writes a key that another test's code reads.

#include <cstdint>
#include <string>
#include <string_view>

namespace vekagent::testing {

class ScopedRegistryKey {
 public:
  // A new, empty key that no other test uses; removed with the object.
  ScopedRegistryKey();
  ~ScopedRegistryKey();
  ScopedRegistryKey(const ScopedRegistryKey&) = delete;
  ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;

  // The path below HKEY_CURRENT_USER.
  const std::string& path() const { return path_; }

  // Throw when the value cannot be written.
  void set_number(std::string_view name, std::uint32_t value) const;  // REG_DWORD
  void set_text(std::string_view name, std::string_view value) const;  // REG_SZ

 private:
  std::string path_;
};

}  // namespace vekagent::testing
