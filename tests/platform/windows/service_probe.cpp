// A service of its own process for the dispatcher's tests: `service_probe NAME MARKER` runs as the
// service NAME, reports running, and on the stop control reports stopped; then, like the agent
// writing its last log lines, it goes on working a moment before its main function writes MARKER
// and returns.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/service_control.h"

namespace platform = vekagent::platform;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string name = argv[1];
  const std::string marker = argv[2];
  const auto dispatched = platform::run_service_dispatcher(name, [&](platform::ServiceControllerConnection& controller) {
    std::promise<void> stop;
    auto stopped = stop.get_future();
    auto status = controller.register_control_handler(name, [&](std::uint32_t control, std::uint32_t, void*) {
      if (control == platform::kServiceControlStop) stop.set_value();
      return platform::kNoError;
    });
    if (!status) return;
    const platform::ServiceStatus running{platform::kServiceWin32OwnProcess, platform::ServiceState::Running,
                                          platform::kServiceAcceptStop, 0, 0, 0, 0};
    (void)(*status)->set_status(running);
    stopped.wait();
    platform::ServiceStatus ended = running;
    ended.current_state = platform::ServiceState::Stopped;
    ended.controls_accepted = 0;
    (void)(*status)->set_status(ended);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::ofstream(marker) << "service main returned\n";
  });
  return dispatched ? 0 : 1;
}
