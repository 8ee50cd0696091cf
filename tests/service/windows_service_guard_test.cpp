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
  WatchedStopChannel() : watch_(context_.get_executor()) {
    auto channel = stop_channel(context_.get_executor());
    sender_.emplace(std::move(channel.first));
    receiver_ = std::move(channel.second);
    watch_.spawn(count_stop());
  }
  ~WatchedStopChannel() { release_receiver(); }

  StopSender take_sender() { return std::move(*sender_); }
  void release_receiver() {
    if (!receiver_) return;
    asio::co_spawn(context_, watch_.cancel_and_join(), asio::detached);
    context_.restart();
    context_.run();
    receiver_.reset();
  }
  // The stops that have reached the run loop's side so far.
  int stops() {
    context_.poll();
    return stops_;
  }

 private:
  asio::awaitable<void> count_stop() {
    co_await receiver_->stopped();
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
    return WindowsServiceGuard::create(controller_, stops_.take_sender());
  }

  LogCapture log_;
  // Declared before the controller, whose registered handler holds the stop sender.
  WatchedStopChannel stops_;
  FakeController controller_;
};

TEST_F(WindowsServiceGuardTest, ReportsRunningWhileItLivesAndStoppedWhenDropped) {
  {
    auto guard = create();
    ASSERT_TRUE(guard);
    EXPECT_EQ(controller_.registered_name, kServiceName);
    EXPECT_EQ(controller_.reported, std::vector{kRunningStatus});
  }
  EXPECT_EQ(controller_.reported, (std::vector{kRunningStatus, kStoppedStatus}));
  using Line = LogCapture::Line;
  EXPECT_EQ(log_.lines(), (std::vector<Line>{{log::Level::Info, std::string(kGuardTarget), "constructing WindowsServiceGuard"},
                                             {log::Level::Info, std::string(kGuardTarget), "dropping WindowsServiceGuard"}}));
}

TEST_F(WindowsServiceGuardTest, OnceDroppedItsHandlerPostsNoStop) {
  { ASSERT_TRUE(create()); }
  EXPECT_EQ(stops_.stops(), 1);  // the stream ended with the guard
  EXPECT_EQ(controller_.control(platform::kServiceControlStop), platform::kNoError);
  EXPECT_EQ(stops_.stops(), 1);
}

TEST_F(WindowsServiceGuardTest, AFailedStoppedReportIsLogged) {
  controller_.refuse_stopped = kDenied;
  { ASSERT_TRUE(create()); }
  EXPECT_EQ(log_.lines().back(),
            (LogCapture::Line{log::Level::Error, std::string(kGuardTarget), "Error when stopping service: IO error in winapi call"}));
}

TEST_F(WindowsServiceGuardTest, AFailedRunningReportIsFollowedByTheStoppedReport) {
  controller_.refuse_running = kDenied;
  const auto guard = create();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().debug(), "WindowsServiceError(" + kDenied.debug() + ")");
  EXPECT_EQ(controller_.reported, (std::vector{kRunningStatus, kStoppedStatus}));
}

TEST_F(WindowsServiceGuardTest, AFailedRegistrationReportsNothingAndEndsTheStopStream) {
  controller_.refuse_registration = kDenied;
  const auto guard = create();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().display(), "Windows Service Error: IO error in winapi call");
  EXPECT_TRUE(controller_.reported.empty());
  EXPECT_EQ(stops_.stops(), 1);  // the end of the stream counts as a stop
}

TEST(ServiceControlHandler, PostsAStopOnlyForTheStopControl) {
  struct Case {
    std::uint32_t control;
    std::uint32_t answer;
    int stops;
  };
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
    WatchedStopChannel stops;
    ServiceControlContext context{stops.take_sender()};
    EXPECT_EQ(service_control_handler(control, context), answer) << control;
    EXPECT_EQ(stops.stops(), posted) << control;
  }
}

TEST(ServiceControlHandler, AStopThatFindsTheRunLoopGoneIsAnsweredWithSuccess) {
  WatchedStopChannel stops;
  ServiceControlContext context{stops.take_sender()};
  stops.release_receiver();
  EXPECT_EQ(service_control_handler(platform::kServiceControlStop, context), platform::kNoError);
  EXPECT_EQ(stops.stops(), 0);
}

}  // namespace
}  // namespace vekagent::service
