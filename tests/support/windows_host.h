#pragma once

// Which Windows a Windows test runs on: the system itself, or Wine, which applies fewer of
// its rules (access rights on handles among them), so that a test can assert what each does.

#include <windows.h>

namespace vekagent::testing {

inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vekagent::testing
