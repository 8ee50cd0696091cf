/*
 * Tests the service management commands against a fake systemctl. They cover the image path a
 * service is registered with, and how stop, install and uninstall turn systemctl's answers and the
 * unit file's presence into Windows-style service errors. The fixture points the commands at the
 * fake through environment variables held by env_ for the fixture's life. It writes the unit file
 * itself when a test needs an installed service. The fake records every call, so tests compare the
 * exact command lines sent and check that some paths make no call at all.
 */
#include "service/service_commands.h"

#include <gtest/gtest.h>

#include "fake_systemctl.h"
#include "platform/posix/systemd_unit.h"
#include "scoped_env.h"

namespace vekagent::service {
namespace {

using testing::FakeSystemctl;

// Each path, including ones with spaces, quotes and trailing backslashes, must survive a round
// trip: split by the Windows command-line rules, service_image_path's result must give back the
// executable and the word start.
TEST(ServiceImagePath, ReadsBackAsTheExecutableAndStart) {
  for (const std::string executable : {"/opt/vek/bin/vek-agent", "/opt/my agent/bin/vek-agent",
                                       R"(/opt/odd\"dir\ /vek-agent)", "/opt/trailing\\ slash\\"}) {
    const std::vector<std::string> words{executable, "start"};
    EXPECT_EQ(platform::posix::split_windows_command_line(service_image_path(executable)), words) << executable;
  }
  // A path with a space but nothing else special is wrapped in double quotes and otherwise left
  // unchanged.
  EXPECT_EQ(service_image_path("/opt/my agent/bin/vek-agent"), R"("/opt/my agent/bin/vek-agent" start)");
}

// Management commands against the fake systemctl and a unit folder of the test's own.
class ServiceCommands : public ::testing::Test {
 protected:
  ServiceCommands() {
    // Copies each variable the fake needs into this process's environment, held by env_ for as
    // long as the fixture lives.
    for (const auto& [name, value] : systemctl_.environment()) env_.set(name.c_str(), value->c_str());
  }

  // Any content will do: the tests below rely only on the file being present to count the service
  // as installed.
  void install_unit() const { testing::write_file(systemctl_.unit_file(), "[Unit]\n"); }

  FakeSystemctl systemctl_;
  testing::ScopedEnv env_;
};

// The exact command lines the fake records; the non-blocking stop is only ever sent after a show
// query of ActiveState.
constexpr const char* kStopCall = "stop --no-block --no-ask-password VekDaridudAzudiviDuzavService.service";
constexpr const char* kShowCall = "show --property=ActiveState --value VekDaridudAzudiviDuzavService.service";

TEST_F(ServiceCommands, StopSendsTheControlOnlyToAServiceThatIsNotStopped) {
  install_unit();
  // Each pair is the state that show answers and whether a stop must follow; every state but
  // inactive and failed, deactivating included, still gets the stop.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"active\n", true}, {"activating\n", true}, {"deactivating\n", true}, {"inactive\n", false}, {"failed\n", false}};
  size_t calls = 0;
  for (const auto& [state, stop_sent] : cases) {
    systemctl_.answer("show", state);
    ASSERT_TRUE(stop_service()) << state;
    const auto made = systemctl_.calls();
    std::vector<std::string> expected{kShowCall};
    if (stop_sent) expected.push_back(kStopCall);
    // Compares only the calls made in this round, starting from the count left by the previous
    // round, since the fake's log keeps growing.
    EXPECT_EQ(std::vector(made.begin() + calls, made.end()), expected) << state;
    calls = made.size();
  }
}

TEST_F(ServiceCommands, AMissingServiceCannotBeStoppedOrUninstalled) {
  const std::string expected =
      R"(WindowsServiceError(Os { code: 1060, kind: Other, message: "The specified service does not exist as an installed service." }))";
  // Without a unit file, both commands must fail with the not-installed error before calling
  // systemctl at all.
  for (const auto& command : {stop_service, uninstall_service}) {
    const auto result = command();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Windows Service Error: IO error in winapi call");
    EXPECT_EQ(result.error().debug(), expected);
  }
  EXPECT_TRUE(systemctl_.calls().empty());
}

TEST_F(ServiceCommands, InstallDoesNotReplaceAnExistingService) {
  install_unit();
  const auto result = install_service();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(),
            R"(WindowsServiceError(Os { code: 1073, kind: AlreadyExists, message: "The specified service already exists." }))");
  // The existing unit file must stay byte for byte as the test wrote it.
  EXPECT_EQ(testing::read_file(systemctl_.unit_file()), "[Unit]\n");
  EXPECT_TRUE(systemctl_.calls().empty());
}

TEST_F(ServiceCommands, AFailedEnableLeavesNoUnitBehind) {
  // Enable exits with status 1 and an access-denied message; this must map to the
  // permission-denied error, and no unit file may remain afterwards.
  systemctl_.answer("enable", "", "Failed to enable unit: Access denied\n", 1);
  const auto result = install_service();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), R"(WindowsServiceError(Os { code: 5, kind: PermissionDenied, message: "Access is denied." }))");
  EXPECT_FALSE(std::filesystem::exists(systemctl_.unit_file()));
}

TEST_F(ServiceCommands, SystemctlFailuresAreToldApartByWhatItSays) {
  install_unit();
  systemctl_.answer("show", "active\n");
  // The error is chosen from systemctl's stderr. An authentication prompt means access denied and
  // an unloaded unit means not installed. Anything else becomes a custom error quoting the full
  // command line, the exit status and the message without its trailing newline.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Failed to stop VekDaridudAzudiviDuzavService.service: Interactive authentication required.\n",
       R"(Os { code: 5, kind: PermissionDenied, message: "Access is denied." })"},
      {"Failed to stop VekDaridudAzudiviDuzavService.service: Unit VekDaridudAzudiviDuzavService.service not loaded.\n",
       R"(Os { code: 1060, kind: Other, message: "The specified service does not exist as an installed service." })"},
      {"Failed to connect to bus\n",
       std::string(R"(Custom { kind: Other, error: "systemctl )") + kStopCall +
           R"( exited with status 1: Failed to connect to bus" })"},
  };
  for (const auto& [said, expected] : cases) {
    systemctl_.answer("stop", "", said, 1);
    const auto result = stop_service();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(), "WindowsServiceError(" + expected + ")");
  }
}

}  // namespace
}  // namespace vekagent::service
