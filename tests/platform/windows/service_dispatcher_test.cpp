// The service dispatcher under the system's service control manager: the process lives until the
// service's main function has returned, whatever it does after reporting the service stopped.
// The service is service_probe.exe (see there), installed under a name of this run's own.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vekagent::platform {
namespace {

// Closes a service controller handle when the owning unique_ptr goes out of scope; used for both
// the manager and the service handle.
struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

struct ProcessCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using ProcessHandle = std::unique_ptr<void, ProcessCloser>;

std::wstring quoted(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

// A failed query leaves the status all zero, which matches no service state, so reaches() keeps
// polling until its deadline.
SERVICE_STATUS_PROCESS status_of(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  return status;
}

// Polls the controller's record of the service, which it offers no way to wait on.
bool reaches(SC_HANDLE service, DWORD state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (status_of(service).dwCurrentState != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ServiceDispatcher, TheProcessEndsOnlyAfterTheServicesMainFunctionHasReturned) {
  testing::TempDir folder;
  const std::filesystem::path marker = folder / "returned";
  const std::wstring name = L"VekDispatcherProbe" + std::to_wstring(GetCurrentProcessId());
  const std::filesystem::path probe = std::filesystem::path(VEK_SERVICE_PROBE).make_preferred();
  // Each path is quoted so that a folder with spaces stays one argument; the probe receives the
  // service name, then the marker path.
  const std::wstring image = quoted(probe) + L" " + name + L" " + quoted(marker.lexically_normal().make_preferred());

  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  ASSERT_TRUE(manager) << GetLastError();
  const ServiceHandle service(CreateServiceW(manager.get(), name.c_str(), name.c_str(),
                                             SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                             image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(service) << GetLastError();
  // Declared after `service`, so it is destroyed first and DeleteService still gets an open
  // handle, including when a later ASSERT returns early.
  struct Removal {
    SC_HANDLE service;
    ~Removal() { DeleteService(service); }
  } removal{service.get()};

  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(reaches(service.get(), SERVICE_RUNNING));
  // The process id is valid only once the service runs; opening it here lets the wait below follow
  // this exact process.
  const ProcessHandle process(OpenProcess(SYNCHRONIZE, FALSE, status_of(service.get()).dwProcessId));
  ASSERT_TRUE(process) << GetLastError();
  SERVICE_STATUS stopping{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &stopping)) << GetLastError();
  // Waits on the process itself, not on the STOPPED state, because the service may report stopped
  // before its main function returns.
  ASSERT_EQ(WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
  // The marker must exist once the process has gone.
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace vekagent::platform
