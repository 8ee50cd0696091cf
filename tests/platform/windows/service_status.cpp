// Prints what the service control manager holds of a service, as QueryServiceStatusEx reads it:
// `service_status NAME` writes "state S win32 W specific C" (decimal) and exits 0, or exits with
// the system's error.

#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string name = argv[1];
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return static_cast<int>(GetLastError());
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
  if (service == nullptr) return static_cast<int>(GetLastError());
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed)) {
    return static_cast<int>(GetLastError());
  }
  std::printf("state %lu win32 %lu specific %lu\n", status.dwCurrentState, status.dwWin32ExitCode,
              status.dwServiceSpecificExitCode);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
