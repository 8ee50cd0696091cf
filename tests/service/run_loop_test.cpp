/*
 * Tests run_agent and the parts around it. A bootstrap of the test's own hands run_agent a stop
 * signal, an empty configuration and, in service mode, a WindowsServiceGuard built over
 * FakeController. The agent is a factory that takes the configuration and an AbortReceiver. The
 * RunLoop fixture spawns run_agent on its io_context, stops the context when it completes and
 * returns the result, while LogCapture collects the log lines. Stops come from stop_channel's
 * sender, from console interrupts or from the controller's stop controls. The tests check that a
 * stop reaches the agent once as "abort", how a stop that coincides with the agent's end is
 * settled under several seeds, and which errors end the loop.
 */
#include "service/run_loop_parts.h"

#include <csignal>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fake_controller.h"
#include "log_capture.h"

namespace vekagent::service {
namespace {

namespace asio = boost::asio;
using agent::AbortReceiver;
using agent_error::AgentError;
using testing::FakeController;
using testing::LogCapture;

using ConfigHandle = std::shared_ptr<const config::Config>;

asio::awaitable<AgentResult> succeeding_agent(ConfigHandle, AbortReceiver) { co_return AgentResult(); }

asio::awaitable<AgentResult> failing_agent(ConfigHandle, AbortReceiver) {
  co_return unexpected(AgentError(AgentError::VekError{vek::VekError(vek::VekError::ServerNotRunning{})}));
}

// Keeps what abort_channel brings, then ends with Aborted.
asio::awaitable<AgentResult> recording_agent(std::vector<std::string>* received, AbortReceiver abort) {
  // Whatever the receive brings, the agent ends with Aborted afterwards.
  if (auto text = co_await abort.receive()) received->push_back(*text);
  co_return unexpected(AgentError(AgentError::Aborted{}));
}

asio::awaitable<AgentResult> throwing_agent(ConfigHandle, AbortReceiver) {
  // The post makes the throw happen after the first turn, out of a running coroutine rather than
  // at its start.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("broken");
}

// Sets its flag when the coroutine frame that holds it goes.
struct FrameGone {
  bool* gone;
  // The flag must outlive the frame that holds this object.
  ~FrameGone() { *gone = true; }
};

// Lets go of abort_channel, asks for a stop, and then never ends by itself.
asio::awaitable<AgentResult> deaf_agent(AbortReceiver abort, StopSender* stop, bool* gone) {
  // Its destructor sets the flag only when the coroutine frame is destroyed, which shows the
  // cancelled agent was freed.
  const FrameGone frame{gone};
  { AbortReceiver released = std::move(abort); }
  stop->send();
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await forever.async_wait(asio::use_awaitable);
  co_return AgentResult();
}

// Interrupts the process once the run loop watches for it, waits for the abort, and
// interrupts it once more while ending.
asio::awaitable<AgentResult> interrupting_agent(AbortReceiver abort) {
  // The first post lets the run loop start watching for interrupts before the first SIGINT is
  // raised.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  std::raise(SIGINT);
  co_await abort.receive();
  // The test only passes if this second interrupt, raised while the agent is ending, is absorbed
  // and does not end the test process.
  std::raise(SIGINT);
  // A timer set to now expires at once but still yields through the executor, which gives the
  // second interrupt a turn to be handled before the agent returns.
  asio::steady_timer settle(co_await asio::this_coro::executor, asio::steady_timer::clock_type::now());
  co_await settle.async_wait(asio::use_awaitable);
  co_return unexpected(AgentError(AgentError::Aborted{}));
}

// Runs the loop after a bootstrap of the test's own: no log file, an empty configuration.
class RunLoop : public ::testing::Test {
 protected:
  // The stop signal is stop_channel, whose sender the test keeps.
  std::optional<AgentResult> run(const AgentStarter& start_agent, std::uint64_t seed = 7) {
    // The sender is stored in stop_sender_ so that stop_soon() and the agents under test can send
    // through it.
    auto channel = stop_channel(context_.get_executor());
    stop_sender_.emplace(std::move(channel.first));
    return run(start_agent, std::move(channel.second), std::nullopt, seed);
  }

  std::optional<AgentResult> run_in_console(const AgentStarter& start_agent) {
    return run(start_agent, console_interrupt(context_.get_executor()), std::nullopt, 7);
  }

  // Service mode through the fake controller.
  std::optional<AgentResult> run_as_service(const AgentStarter& start_agent) {
    auto channel = stop_channel(context_.get_executor());
    // The guard reports through controller_ and leaves its stopped report to end_, which the tests
    // call themselves.
    auto guard = WindowsServiceGuard::create(controller_, std::move(channel.first), end_);
    if (!guard) ADD_FAILURE() << guard.error().debug();
    return run(start_agent, std::move(channel.second), std::move(*guard), 7);
  }

  void stop_soon() {
    // The send is posted, so it happens only inside a later run(), not at the time of the call.
    asio::post(context_, [this] { stop_sender_->send(); });
  }

  asio::io_context context_;
  FakeController controller_;
  // Collects the stopped report so a test can send it after the loop has ended.
  ServiceEnd end_;
  std::optional<StopSender> stop_sender_;
  LogCapture log_;

 private:
  std::optional<AgentResult> run(const AgentStarter& start_agent, std::unique_ptr<StopSignal> stop_signal,
                                 std::optional<WindowsServiceGuard> guard, std::uint64_t seed) {
    Bootstrapped started{std::move(stop_signal), std::make_shared<const config::Config>(), nullptr, nullptr,
                         std::move(guard)};
    std::optional<AgentResult> result;
    asio::co_spawn(context_, run_agent(std::move(started), start_agent, runtime::seeded_random(seed)),
                   [&](std::exception_ptr failure, AgentResult ended) {
                     // An exception out of run_agent is rethrown from run(). Stopping the context
                     // ends run() even if work such as the deaf agent's timer is still pending.
                     if (failure) std::rethrow_exception(failure);
                     result = std::move(ended);
                     context_.stop();
                   });
    // restart() lets the same fixture call run() again, as the loop over seeds does.
    context_.restart();
    context_.run();
    return result;
  }
};

std::vector<LogCapture::Line> errors(const LogCapture& log) {
  std::vector<LogCapture::Line> found;
  for (const auto& line : log.lines()) {
    if (line.level == log::Level::Error) found.push_back(line);
  }
  return found;
}

TEST_F(RunLoop, AnAgentThatSucceedsEndsTheLoopQuietly) {
  const auto result = run(succeeding_agent);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_TRUE(errors(log_).empty());
}

TEST_F(RunLoop, AnAgentThatFailsEndsTheLoopWithItsErrorLogged) {
  const auto result = run(failing_agent);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().display(), "VEK Error: VEK server is not running");
  EXPECT_EQ(errors(log_), (std::vector<LogCapture::Line>{
                              {log::Level::Error, "vekdaridudazudividuzav", "Agent returned error: VEK Error: VEK server is not running"}}));
}

TEST_F(RunLoop, AStopIsPassedOnOnceAsAbort) {
  std::vector<std::string> received;
  // Two stops are queued before the loop starts, yet the agent must receive "abort" only once and
  // only one error line may be logged.
  stop_soon();
  stop_soon();
  const auto result = run([&](ConfigHandle, AbortReceiver abort) { return recording_agent(&received, std::move(abort)); });
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().debug(), "Aborted");
  EXPECT_EQ(received, std::vector<std::string>{"abort"});
  EXPECT_EQ(errors(log_).size(), 1u);
}

TEST_F(RunLoop, AsServiceTheGuardGoesBeforeTheErrorLineAndLeavesTheStoppedReportForLast) {
  std::vector<std::string> received;
  std::vector<std::uint32_t> answers;
  asio::post(context_, [&] {
    // Both stop controls are answered with 0.
    answers.push_back(controller_.control(platform::kServiceControlStop));
    answers.push_back(controller_.control(platform::kServiceControlStop));
  });
  const auto result =
      run_as_service([&](ConfigHandle, AbortReceiver abort) { return recording_agent(&received, std::move(abort)); });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error().display(), "Aborted");
  EXPECT_EQ(received, std::vector<std::string>{"abort"});
  EXPECT_EQ(answers, (std::vector<std::uint32_t>{0, 0}));
  // While the loop runs, only the Running status is reported.
  EXPECT_EQ(controller_.reported, std::vector{kRunningStatus});
  const auto messages = log_.messages();
  EXPECT_EQ(std::vector(messages.end() - 2, messages.end()),
            (std::vector<std::string>{"dropping WindowsServiceGuard", "Agent returned error: Aborted"}));
  // The stopped report is sent only here, after the loop has ended.
  end_.report_stopped(*result);
  EXPECT_EQ(controller_.reported, (std::vector{kRunningStatus, stopped_status(*result)}));
  // An Aborted result is reported with exit code 0.
  EXPECT_EQ(controller_.reported.back().win32_exit_code, 0u);
}

TEST_F(RunLoop, AStopInTheWakeThatTheAgentEndsInLeavesTheAgentsResult) {
  // The seeds vary the random choice made when the stop and the agent's end are ready together,
  // and for every seed the agent's own error must be the result.
  for (std::uint64_t seed = 0; seed < 16; ++seed) {
    stop_soon();
    const auto result = run(failing_agent, seed);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().display(), "VEK Error: VEK server is not running") << seed;
  }
}

TEST_F(RunLoop, AStopThatFindsTheAgentDeafEndsTheLoopWithTheSendErrorAndCancelsTheAgent) {
  bool agent_gone = false;
  const auto result = run(
      [&](ConfigHandle, AbortReceiver abort) { return deaf_agent(std::move(abort), &*stop_sender_, &agent_gone); });
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  // The stop's send fails as Disconnected because the receiver was dropped, and that error becomes
  // the loop's result.
  EXPECT_EQ(result->error().debug(), "MPSCError(SendError { kind: Disconnected })");
  EXPECT_EQ(log_.messages().back(), "Agent returned error: MPSC Channel error: send failed because receiver is gone");
  // Gone with the run loop's end, not left on the io_context.
  EXPECT_TRUE(agent_gone);
}

TEST_F(RunLoop, AnExceptionOutOfTheAgentEndsTheLoopAsAnAgentError) {
  const auto result = run(throwing_agent);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  // The exception's own text is not passed on; the loop ends with a fixed "background task failed"
  // I/O error.
  EXPECT_EQ(result->error().debug(), R"(StdIOError(Custom { kind: Other, error: "background task failed" }))");
  EXPECT_EQ(errors(log_), (std::vector<LogCapture::Line>{
                              {log::Level::Error, "vekdaridudazudividuzav", "Agent returned error: Std IO Error: background task failed"}}));
}

TEST_F(RunLoop, InTheConsoleTheFirstInterruptStopsTheAgentAndLaterOnesAreSwallowed) {
  const auto result = run_in_console([](ConfigHandle, AbortReceiver abort) { return interrupting_agent(std::move(abort)); });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error().debug(), "Aborted");
}

TEST(RunWithRuntime, AServiceThatCannotRegisterSaysSoAndReportsNothing) {
  FakeController controller;
  controller.refuse_registration = OsError::with_message(5, ErrorKind::PermissionDenied, "Access is denied.");
  ::testing::internal::CaptureStderr();
  const AgentEntry entry = [](ConfigHandle config, AbortReceiver abort, asio::any_io_executor) {
    return succeeding_agent(std::move(config), std::move(abort));
  };
  ServiceEnd end;
  // Registration fails, so run_with_runtime returns the service error after writing one line to
  // standard error.
  const AgentResult result = run_with_runtime(std::nullopt, ServiceMode{controller, end}, entry);
  end.report_stopped(result);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error initializing agent service: Windows Service Error: IO error in winapi call\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(),
            R"(WindowsServiceError(Os { code: 5, kind: PermissionDenied, message: "Access is denied." }))");
  // Nothing is reported, not even after report_stopped.
  EXPECT_TRUE(controller.reported.empty());
}

TEST(AgentOrStop, TakesEitherWhenBothAreReadyAndOnlyWhatIsReady) {
  asio::io_context context;
  // Each call builds a fresh AgentOrStop, marks the sources that should be ready and returns
  // whether next() picked the stop.
  const auto take = [&](bool agent_done, bool stop_done, std::uint64_t seed) {
    AgentOrStop sources(context.get_executor(), runtime::seeded_random(seed));
    if (agent_done) sources.agent_finished(AgentResult());
    if (stop_done) sources.stop_requested();
    std::optional<Woken> woken;
    asio::co_spawn(context, sources.next(), [&](std::exception_ptr, Woken taken) { woken = taken; });
    context.restart();
    context.run();
    // value() throws if next() never completed.
    return std::holds_alternative<StopEvent>(woken.value());
  };
  int stops_first = 0;
  // With both sources ready, the seed decides which is taken, and 64 seeds must pick each at least
  // once. With only one ready, that one is always taken.
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    stops_first += take(true, true, seed);
    EXPECT_FALSE(take(true, false, seed));
    EXPECT_TRUE(take(false, true, seed));
  }
  EXPECT_GT(stops_first, 0);
  EXPECT_LT(stops_first, 64);
}

}  // namespace
}  // namespace vekagent::service
