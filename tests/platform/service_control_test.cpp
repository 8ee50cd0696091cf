/*
 * Checks the POSIX side of the service layer: splitting Windows-style command lines, quoting words
 * for a systemd ExecStart line, the unit file text, and run_service_dispatcher speaking systemd's
 * notify protocol. The dispatcher tests point NOTIFY_SOCKET at a NotifyListener in a temporary
 * folder and run a service body that registers a control handler under the service's name. They
 * then compare the notify messages, the controls the handler received and the status the
 * dispatcher returns. A SIGTERM sent to the process must reach the handler as kServiceControlStop
 * on the dispatcher's thread, even when it arrives before the handler exists.
 */
#include "platform/service_control.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/systemd_unit.h"
#include "notify_listener.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace vekagent::platform {
namespace {

using testing::NotifyListener;
using testing::ScopedEnv;
using testing::TempDir;
using Words = std::vector<std::string>;

TEST(SplitWindowsCommandLine, FollowsTheArgumentRules) {
  // Backslashes are special only before a quote. Three backslashes then a quote give one backslash
  // and a literal quote, so the fifth case yields a\"b, while a\\b keeps both backslashes. A quote
  // may open or close mid-word, so say"s a"id stays one word with its space.
  const std::vector<std::pair<std::string, Words>> cases = {
      {R"(C:\agent\vek.exe start)", {R"(C:\agent\vek.exe)", "start"}},
      {R"("C:\Program Files\vek.exe" start)", {R"(C:\Program Files\vek.exe)", "start"}},
      {"a\t b  c", {"a", "b", "c"}},
      {R"("" x)", {"", "x"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a b\\" c)", {R"(a b\)", "c"}},
      {R"(a\\b "c\d")", {R"(a\\b)", R"(c\d)"}},
      {R"(say"s a"id)", {"says aid"}},
  };
  for (const auto& [line, words] : cases) {
    EXPECT_EQ(posix::split_windows_command_line(line), words) << line;
  }
}

TEST(SystemdCommandLine, QuotesWhatSystemdWouldReadOtherwise) {
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"/opt/vek/bin/vek-agent", "start"}, "/opt/vek/bin/vek-agent start"},
      {{"/opt/my agent/vek-agent", "start"}, R"("/opt/my agent/vek-agent" start)"},
      {{R"(/opt/a"b\c)", "start"}, R"("/opt/a\"b\\c" start)"},
      {{"/opt/it's", ""}, R"("/opt/it's" "")"},
      {{"/opt/100%/$HOME", "$x%"}, "/opt/100%%/$HOME $$x%%"},
      {{"/opt/line\nbreak\x01"}, R"("/opt/line\nbreak\x01")"},
  };
  for (const auto& [words, line] : cases) {
    EXPECT_EQ(posix::systemd_command_line(words), line) << line;
  }
}

// ExecStart is the definition's third field verbatim, so it must already be quoted, as
// systemd_command_line does.
TEST(UnitFileText, IsANotifyServiceStartedAtBoot) {
  const ServiceDefinition definition{"Svc", "Svc", R"("/opt/my agent/bin/vek-agent" start)"};
  EXPECT_EQ(posix::unit_file_text(definition),
            "[Unit]\n"
            "Description=Svc\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/my agent/bin/vek-agent\" start\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

// Windows-shaped reports: running and accepting stop, then stopped with every exit code zero.
constexpr ServiceStatus kRunning{kServiceWin32OwnProcess, ServiceState::Running, kServiceAcceptStop, 0, 0, 0, 0};
constexpr ServiceStatus kStopped{kServiceWin32OwnProcess, ServiceState::Stopped, 0, 0, 0, 0, 0};

TEST(ServiceDispatcher, OutsideTheControllerFailsWith1063) {
  ScopedEnv env;
  // With no notify socket there is no controller to reach. The dispatcher fails with code 1063 and
  // never runs the service body.
  env.set("NOTIFY_SOCKET", nullptr);
  bool ran = false;
  const auto result = run_service_dispatcher("Svc", [&](ServiceControllerConnection&) { ran = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(),
            R"(Os { code: 1063, kind: Other, message: "The service process could not connect to the service controller." })");
  EXPECT_FALSE(ran);
}

TEST(ServiceDispatcher, ReportsStatusAndDeliversSigtermAsStopOnTheCallingThread) {
  TempDir dir;
  NotifyListener listener(dir / "notify");
  ScopedEnv env;
  env.set("NOTIFY_SOCKET", listener.path().c_str());
  const auto dispatcher_thread = std::this_thread::get_id();
  std::vector<std::uint32_t> controls;
  std::thread::id handler_thread;
  std::optional<std::string> socket_seen_by_service;

  const auto result = run_service_dispatcher("Svc", [&](ServiceControllerConnection& controller) {
    if (const char* value = std::getenv("NOTIFY_SOCKET")) socket_seen_by_service = value;
    // A name other than the one given to run_service_dispatcher is refused.
    EXPECT_FALSE(controller.register_control_handler("Other", [](auto...) { return kNoError; }));
    std::promise<void> stop_requested;
    auto status = controller.register_control_handler("Svc", [&](std::uint32_t control, std::uint32_t, void*) {
      controls.push_back(control);
      handler_thread = std::this_thread::get_id();
      stop_requested.set_value();
      return kNoError;
    });
    ASSERT_TRUE(status);
    EXPECT_TRUE((*status)->set_status(kRunning));
    ::kill(::getpid(), SIGTERM);
    // The handler fulfils this promise on the dispatcher's thread while the body blocks here, so
    // the body runs on another thread. Ten seconds bounds the wait if the stop never comes.
    EXPECT_EQ(stop_requested.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE((*status)->set_status(kStopped));
  });

  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(controls, std::vector<std::uint32_t>{kServiceControlStop});
  EXPECT_EQ(handler_thread, dispatcher_thread);
  // Running is announced as READY=1 and Stopped as STOPPING=1. The service body sees NOTIFY_SOCKET
  // gone from its environment.
  EXPECT_EQ(listener.messages(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
  EXPECT_EQ(socket_seen_by_service, std::nullopt);
}

// systemd marks a unit failed by its process's status, which tells how the service reported
// itself stopped.
TEST(ServiceDispatcher, EndsWithTheStatusOfTheStoppedReport) {
  TempDir dir;
  NotifyListener listener(dir / "notify");
  const auto stopped = [](std::uint32_t win32_exit_code, std::uint32_t service_specific_exit_code) {
    ServiceStatus status = kStopped;
    status.win32_exit_code = win32_exit_code;
    status.service_specific_exit_code = service_specific_exit_code;
    return std::optional(status);
  };
  // A zero Win32 code gives status 0. With kErrorServiceSpecificError the service's own code 2 or
  // 255 passes through, but 256 or 0 become 1, as do another Win32 code and no stopped report at
  // all.
  const struct {
    std::optional<ServiceStatus> reported;
    int status;
  } cases[] = {
      {stopped(0, 0), 0},
      {stopped(kErrorServiceSpecificError, 2), 2},
      {stopped(kErrorServiceSpecificError, 255), 255},
      {stopped(kErrorServiceSpecificError, 256), 1},
      {stopped(kErrorServiceSpecificError, 0), 1},
      {stopped(5, 0), 1},
      {std::nullopt, 1},  // never said how it ended
  };
  for (const auto& c : cases) {
    // Set anew for each case, since a dispatcher run takes the variable out of the environment its
    // service sees.
    ScopedEnv env;
    env.set("NOTIFY_SOCKET", listener.path().c_str());
    const auto result = run_service_dispatcher("Svc", [&](ServiceControllerConnection& controller) {
      auto status = controller.register_control_handler("Svc", [](auto...) { return kNoError; });
      ASSERT_TRUE(status);
      if (c.reported) {
        EXPECT_TRUE((*status)->set_status(*c.reported));
      }
    });
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*result, c.status) << (c.reported ? c.reported->service_specific_exit_code : 0);
  }
}

// Whether SIGTERM waits in this process's pending set (ShdPnd of /proc/self/status).
bool sigterm_pending() {
  // Reports false when the status file has no ShdPnd line.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // ShdPnd is a hex mask with bit n-1 for signal n. With SIGTERM as 15,
    // "ShdPnd:\t0000000000004000" parses to 0x4000, and shifting by 14 leaves 1.
    if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

TEST(ServiceDispatcher, ASigtermBeforeTheHandlerIsRegisteredIsItsFirstControl) {
  TempDir dir;
  NotifyListener listener(dir / "notify");
  ScopedEnv env;
  env.set("NOTIFY_SOCKET", listener.path().c_str());
  std::vector<std::uint32_t> controls;
  bool pending_until_registered = true;

  const auto result = run_service_dispatcher("Svc", [&](ServiceControllerConnection& controller) {
    ::kill(::getpid(), SIGTERM);
    // Time for the dispatcher to take the signal, had it been going to.
    for (int turn = 0; turn < 1000 && pending_until_registered; ++turn) {
      std::this_thread::yield();
      pending_until_registered = sigterm_pending();
    }
    // If pending_until_registered is still true here, SIGTERM stayed pending through the yields
    // instead of being taken with no handler to receive it. Registering must then deliver it as
    // the first control.
    std::promise<void> stop_requested;
    auto status = controller.register_control_handler("Svc", [&](std::uint32_t control, std::uint32_t, void*) {
      controls.push_back(control);
      stop_requested.set_value();
      return kNoError;
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(stop_requested.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  });

  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_TRUE(pending_until_registered);
  EXPECT_EQ(controls, std::vector<std::uint32_t>{kServiceControlStop});
}

}  // namespace
}  // namespace vekagent::platform
