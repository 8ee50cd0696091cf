#pragma once

// Values read from the registry. A missing key or value, or one of another type, is none.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vekagent::platform::windows {

// A REG_SZ value, UTF-8; none also when it holds an unpaired surrogate.
std::optional<std::string> registry_text(HKEY root, const std::wstring& key, const wchar_t* name);

// A REG_DWORD value.
std::optional<uint32_t> registry_number(HKEY root, const std::wstring& key, const wchar_t* name);

}  // namespace vekagent::platform::windows
