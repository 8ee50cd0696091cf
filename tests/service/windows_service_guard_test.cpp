/*
 * Tests WindowsServiceGuard, the mapping of a run's end to a stopped status, and the service
 * control handler, all against a fake controller. WatchedStopChannel stands in for the run loop:
 * it creates the stop channel on its own io_context and keeps a coroutine waiting on the receiving
 * end, counting stops only when a test polls. The guard registers a handler that holds the stop
 * sender and reports running while it lives. It leaves the final stopped report to a ServiceEnd,
 * which sends it once. Log lines and standard error are captured to check what the guard writes.
 */
#include "service/windows_service_guard.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fake_controller.h"
#include "log_capture.h"
#include "runtime/task_group.h"
#include "service/service_commands.h"

namespace vekagent::service {
namespace {

namespace asio = boost::asio;

using testing::FakeController;
using testing::LogCapture;

constexpr std::string_view kGuardTarget = "vekdaridudazudividuzav::service::windows_service_guard";

// stop_channel with its receiving end watched, as the run loop watches it.
class WatchedStopChannel {
 public:
  // watch_ is built on the context's executor before the watcher is spawned into it; nothing runs
  // until the context is polled or run.
  WatchedStopChannel() : watch_(context_.get_executor()) {
    auto channel = stop_channel(context_.get_executor());
    // The sender sits in an optional so that take_sender can move it out, leaving only the
    // receiver here.
    sender_.emplace(std::move(channel.first));
    receiver_ = std::move(channel.second);
    watch_.spawn(count_stop());
  }
  // Cancels and joins the watcher before the receiver it awaits is destroyed.
  ~WatchedStopChannel() { release_receiver(); }

  StopSender take_sender() { return std::move(*sender_); }
  void release_receiver() {
    if (!receiver_) return;
    // cancel_and_join is itself a coroutine, so it is spawned and the context is run until it
    // completes. restart is needed because an earlier run or poll that ran out of work leaves the
    // context stopped.
    asio::co_spawn(context_, watch_.cancel_and_join(), asio::detached);
    context_.restart();
    context_.run();
    // From here on, a stop from the sender finds no run loop, which the last handler test relies
    // on.
    receiver_.reset();
  }
  // The stops that have reached the run loop's side so far.
  int stops() {
    // poll runs only handlers that are already ready, so it counts a stop whose delivery is queued
    // without ever blocking the test.
    context_.poll();
    return stops_;
  }

 private:
  asio::awaitable<void> count_stop() {
    // Wakes both when a stop is posted and when the sending side is dropped; the tests count
    // either as a stop.
    co_await receiver_->stopped();
    // The coroutine returns after its first wake, so stops_ never goes above one.
    ++stops_;
  }

  asio::io_context context_;
  std::optional<StopSender> sender_;
  std::unique_ptr<StopSignal> receiver_;
  runtime::TaskGroup<void> watch_;
  int stops_ = 0;
};

const OsError kDenied = OsError::with_message(5, ErrorKind::PermissionDenied, "Access is denied.");

class WindowsServiceGuardTest : public ::testing::Test {
 protected:
  Result<WindowsServiceGuard, agent_error::AgentError> create() {
    // Takes the only sender, so each test can call create at most once.
    return WindowsServiceGuard::create(controller_, stops_.take_sender(), end_);
  }

  LogCapture log_;
  // end_ outlives the guard, so the stopped report can still be sent after the guard is dropped.
  ServiceEnd end_;
  // Declared before the controller, whose registered handler holds the stop sender.
  WatchedStopChannel stops_;
  FakeController controller_;
};

// The status that every clean end reports: stopped, no controls accepted, and zero for both exit
// codes.
const platform::ServiceStatus kCleanStop{platform::kServiceWin32OwnProcess, platform::ServiceState::Stopped, 0, 0, 0, 0, 0};

TEST_F(WindowsServiceGuardTest, ReportsRunningWhileItLivesAndLeavesTheStoppedReportToTheServicesEnd) {
  {
    auto guard = create();
    ASSERT_TRUE(guard);
    EXPECT_EQ(controller_.registered_name, kServiceName);
    EXPECT_EQ(controller_.reported, std::vector{kRunningStatus});
  }
  // Dropping the guard adds no report of its own; the stopped status is left to end_.
  EXPECT_EQ(controller_.reported, std::vector{kRunningStatus});
  using Line = LogCapture::Line;
  EXPECT_EQ(log_.lines(), (std::vector<Line>{{log::Level::Info, std::string(kGuardTarget), "constructing WindowsServiceGuard"},
                                             {log::Level::Info, std::string(kGuardTarget), "dropping WindowsServiceGuard"}}));
  // An aborted run counts as a clean stop, so this report must equal kCleanStop.
  end_.report_stopped(unexpected(agent_error::AgentError(agent_error::AgentError::Aborted{})));
  EXPECT_EQ(controller_.reported, (std::vector{kRunningStatus, kCleanStop}));
  // A second report_stopped must add nothing.
  end_.report_stopped({});  // once only
  EXPECT_EQ(controller_.reported.size(), 2u);
}

TEST(StoppedStatus, AStopOrASuccessIsCleanAndEveryOtherEndHasItsOwnCode) {
  using E = agent_error::AgentError;
  const OsError not_found = OsError::with_message(2, ErrorKind::NotFound, "The system cannot find the file specified.");
  // Each case pairs an end with the expected win32 and service-specific codes. Success and Aborted
  // give zero for both. Every other error kind shares one win32 code and gets its own
  // service-specific code, 1 to 7 in the order listed.
  const struct {
    Result<void, E> result;
    std::uint32_t win32_exit_code;
    std::uint32_t service_specific_exit_code;
  } cases[] = {
      {{}, 0, 0},
      {unexpected(E(E::Aborted{})), 0, 0},
      {unexpected(E(E::DirsInitialziationError{dirs::DirsError(dirs::DirsError::InitializationError{})})), 1066, 1},
      {unexpected(E(E::AgentConfigurationError{config::ConfigError(config::ConfigError::Io{not_found})})), 1066, 2},
      {unexpected(E(E::StdIOError{not_found})), 1066, 3},
      {unexpected(E(E::WindowsServiceError{platform::ServiceControlError{not_found}})), 1066, 4},
      {unexpected(E(E::MPSCError{runtime::SendError{runtime::SendError::Kind::Disconnected}})), 1066, 5},
      {unexpected(E(E::VekError{vek::VekError(vek::VekError::ServerNotRunning{})})), 1066, 6},
      {unexpected(E(E::Json{json::JsonError("expected value", 1, 1)})), 1066, 7},
  };
  for (const auto& c : cases) {
    const platform::ServiceStatus stopped = stopped_status(c.result);
    EXPECT_EQ(stopped.current_state, platform::ServiceState::Stopped);
    EXPECT_EQ(stopped.controls_accepted, 0u);
    EXPECT_EQ(stopped.win32_exit_code, c.win32_exit_code) << (c.result ? "success" : c.result.error().debug());
    EXPECT_EQ(stopped.service_specific_exit_code, c.service_specific_exit_code)
        << (c.result ? "success" : c.result.error().debug());
  }
}

TEST_F(WindowsServiceGuardTest, OnceDroppedItsHandlerPostsNoStop) {
  { ASSERT_TRUE(create()); }
  // Dropping the guard drops the handler's sender, which wakes the watcher once.
  EXPECT_EQ(stops_.stops(), 1);  // the stream ended with the guard
  // After the guard is gone, the handler still answers the stop control with success, and no
  // second stop reaches the run loop.
  EXPECT_EQ(controller_.control(platform::kServiceControlStop), platform::kNoError);
  EXPECT_EQ(stops_.stops(), 1);
}

// The log is closed when the service reports itself stopped.
TEST_F(WindowsServiceGuardTest, AFailedStoppedReportGoesToStandardError) {
  // The fake refuses the stopped report, so report_stopped writes a prefix and the error's display
  // text to standard error.
  controller_.refuse_stopped = kDenied;
  { ASSERT_TRUE(create()); }
  ::testing::internal::CaptureStderr();
  end_.report_stopped({});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error when stopping service: IO error in winapi call\n");
}

TEST_F(WindowsServiceGuardTest, AFailedRunningReportIsFollowedByTheStoppedReportWithItsError) {
  // create fails, yet the fake has recorded the running report it refused; the later stopped
  // report then carries the service-specific code for a service-control failure.
  controller_.refuse_running = kDenied;
  const auto guard = create();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().debug(), "WindowsServiceError(" + kDenied.debug() + ")");
  end_.report_stopped(unexpected(guard.error()));
  platform::ServiceStatus failed = kCleanStop;
  failed.win32_exit_code = platform::kErrorServiceSpecificError;
  failed.service_specific_exit_code = static_cast<std::uint32_t>(ServiceExitCode::ServiceControlFailed);
  EXPECT_EQ(controller_.reported, (std::vector{kRunningStatus, failed}));
}

TEST_F(WindowsServiceGuardTest, AFailedRegistrationReportsNothingAndEndsTheStopStream) {
  // Registration fails before any status is sent, so the later stopped report adds nothing, and
  // the sender is dropped along with the failed create.
  controller_.refuse_registration = kDenied;
  const auto guard = create();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().display(), "Windows Service Error: IO error in winapi call");
  end_.report_stopped(unexpected(guard.error()));
  EXPECT_TRUE(controller_.reported.empty());
  EXPECT_EQ(stops_.stops(), 1);  // the end of the stream counts as a stop
}

TEST(ServiceControlHandler, PostsAStopOnlyForTheStopControl) {
  struct Case {
    std::uint32_t control;
    std::uint32_t answer;
    int stops;
  };
  // Only the stop control posts. Interrogate is answered with success and no post, and every other
  // value, known or not, is answered with 120 and no post.
  const std::vector<Case> cases = {
      {1, 0, 1},       // stop
      {4, 0, 0},       // interrogate
      {2, 120, 0},     // pause
      {3, 120, 0},     // continue
      {5, 120, 0},     // shutdown
      {0x0F, 120, 0},  // pre-shutdown
      {0x4321, 120, 0},
  };
  for (const auto& [control, answer, posted] : cases) {
    // A fresh channel per case, so each stop count starts at zero.
    WatchedStopChannel stops;
    ServiceControlContext context{stops.take_sender()};
    EXPECT_EQ(service_control_handler(control, context), answer) << control;
    EXPECT_EQ(stops.stops(), posted) << control;
  }
}

TEST(ServiceControlHandler, AStopThatFindsTheRunLoopGoneIsAnsweredWithSuccess) {
  WatchedStopChannel stops;
  ServiceControlContext context{stops.take_sender()};
  // Drops the receiving end first, so the posted stop has nowhere to go; the handler must still
  // answer with success.
  stops.release_receiver();
  EXPECT_EQ(service_control_handler(platform::kServiceControlStop, context), platform::kNoError);
  EXPECT_EQ(stops.stops(), 0);
}

}  // namespace
}  // namespace vekagent::service
