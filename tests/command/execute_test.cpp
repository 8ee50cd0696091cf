/*
 * Tests execute_command, the coroutine that starts a Command, collects both output streams and the
 * exit status, and logs before and after. FakePrograms sets each fake's output, exit code, hang
 * and grandchild per test, and process_is_gone checks a recorded pid afterwards. The cases cover a
 * missing program, a grandchild holding the pipes, the five-second limit, cancellation from
 * outside and, on POSIX, the signal state a child starts with.
 */
#include "command/execute.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "command/log_target.h"
#include "fake_programs.h"
#include "log_capture.h"
#include "platform/system_errors.h"
#include "process_probe.h"
#include "run_coroutine.h"
#include "system_texts.h"

namespace vekagent::command {
namespace {

namespace asio = boost::asio;
using testing::FakePrograms;
using testing::LogCapture;
using testing::process_is_gone;
using testing::run_coroutine;
using Level = log::Level;

// Runs the coroutine to completion. The cancellation test instead spawns it on its own io_context
// so it can emit a signal.
Result<Output, FileIoError> execute(const Command& command) { return run_coroutine(execute_command(command)); }

class ExecuteCommand : public ::testing::Test {
 protected:
  FakePrograms fakes_;
};

TEST_F(ExecuteCommand, CollectsBothStreamsAndTheExitStatus) {
  // The two-byte length keeps the trailing NUL in stderr. The trace line shows that stream as byte
  // values.
  fakes_.answer("cmd", {{.out = "out\n", .err = std::string("\xFF\0", 2), .exit = 3}});
  auto command = Command::system_program("cmd");
  command.arg("/C").arg("nslookup 10.0.0.5");
  LogCapture capture;
  const auto output = execute(command);
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_EQ(*output, (Output{platform::ExitStatus::exited(3), "out\n", std::string("\xFF\0", 2)}));
  EXPECT_EQ(fakes_.calls("cmd"), (std::vector<std::vector<std::string>>{{"/C", "nslookup 10.0.0.5"}}));
  EXPECT_EQ(capture.lines(),
            (std::vector<LogCapture::Line>{
                {Level::Debug, kLogTarget,
                 R"(Executing command Command { std: "cmd" "/C" "nslookup 10.0.0.5", kill_on_drop: true })"},
                {Level::Trace, kLogTarget,
                 R"(Cmd output: Output { status: ExitStatus(ExitStatus(3)), stdout: "out\n", stderr: [255, 0] })"}}));
}

// A non-zero exit with only stderr is still a successful Output; execute_command itself does not
// judge the exit code.
TEST_F(ExecuteCommand, FailureWithOnlyStandardErrorIsAnOutput) {
  fakes_.answer("schtasks.exe", {{.err = "ERROR: Access is denied.\r\n", .exit = 1}});
  const auto output = execute(Command::system_program("schtasks.exe"));
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, (Output{platform::ExitStatus::exited(1), "", "ERROR: Access is denied.\r\n"}));
}

TEST_F(ExecuteCommand, EmptyOutputIsLoggedAsTwoEmptyTexts) {
  LogCapture capture;
  const auto output = execute(Command::system_program("powershell"));
  ASSERT_TRUE(output);
  EXPECT_EQ(capture.messages().back(), R"(Cmd output: Output { status: ExitStatus(ExitStatus(0)), stdout: "", stderr: "" })");
}

// A program that cannot start gives a FileIoError with its path and ENOENT. Only the Executing
// line is logged before that.
TEST_F(ExecuteCommand, MissingProgramFailsAtOnceNamingIt) {
  LogCapture capture;
  const auto output = execute(Command(fakes_.bin_folder() / "absent"));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), (FileIoError{fakes_.bin_folder() / "absent", platform::os_error_from_code(ENOENT)}));
  EXPECT_EQ(output.error().display(),
            (fakes_.bin_folder() / "absent").string() + ": " + testing::file_not_found_message() + " (os error 2)");
  EXPECT_EQ(capture.lines().size(), 1u);  // only "Executing command"
}

TEST_F(ExecuteCommand, WaitsForAGrandchildThatHoldsTheStreams) {
  // The grandchild writes late a second after the child has finished. The expected stdout includes
  // it, so reading lasts until the streams close, not just until the child exits.
  fakes_.answer("cmd", {{.out = "early ", .grandchild_seconds = 1, .grandchild_out = "late"}});
  const auto output = execute(Command::system_program("cmd"));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, "early late");
}

// The two cases below wait out the fixed five-second limit.
TEST_F(ExecuteCommand, TimeLimitKillsAndReapsTheChild) {
  // The partial output is dropped. The result is a timed-out error naming the program, and no Cmd
  // output line is logged.
  fakes_.answer("vek", {{.out = "partial", .hang = true}});
  LogCapture capture;
  const auto output = execute(Command(fakes_.tool()));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().display(), fakes_.tool().string() + ": timed out");
  ASSERT_EQ(fakes_.pids("vek").size(), 1u);
  EXPECT_TRUE(process_is_gone(fakes_.pids("vek")[0]));
  EXPECT_EQ(capture.lines().size(), 1u);  // no "Cmd output" line
}

TEST_F(ExecuteCommand, AGrandchildHoldingTheStreamsPastTheLimitTimesOut) {
  // Seven seconds is past the limit, so the run times out even though the child itself ends. The
  // error names the program as given, here cmd.
  fakes_.answer("cmd", {{.grandchild_seconds = 7}});
  const auto output = execute(Command::system_program("cmd"));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), (FileIoError{"cmd", OsError::from_kind(ErrorKind::TimedOut)}));
  EXPECT_TRUE(process_is_gone(fakes_.pids("cmd")[0]));
}

// Terminal cancellation reaches the completion handler as operation_aborted, long before the
// five-second limit, and the child has already been reaped.
TEST_F(ExecuteCommand, CancelledWaitKillsAndReapsTheChildAtOnce) {
  fakes_.answer("vek", {{.hang = true}});
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::exception_ptr ended;
  bool done = false;
  asio::co_spawn(io, execute_command(Command(fakes_.tool())),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, auto) {
                   ended = error;
                   done = true;
                 }));
  // Polls on the same thread until the fake has started and answered.
  asio::steady_timer poll(io);
  // Reschedules itself every 5 ms until the fake has recorded a pid. Only then does a started
  // child exist whose reaping can be checked.
  std::function<void()> watch = [&] {
    if (!fakes_.pids("vek").empty()) {
      cancel.emit(asio::cancellation_type::terminal);
      return;
    }
    poll.expires_after(std::chrono::milliseconds(5));
    poll.async_wait([&](boost::system::error_code) { watch(); });
  };
  watch();
  // Returns once the spawned coroutine and the timer have no work left.
  io.run();
  ASSERT_TRUE(done);
  ASSERT_TRUE(ended);
  // Only system_error is caught; any other exception type escapes and fails the test.
  try {
    std::rethrow_exception(ended);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  EXPECT_TRUE(process_is_gone(fakes_.pids("vek")[0]));
}

#ifndef _WIN32  // signal masks and dispositions are POSIX's
TEST_F(ExecuteCommand, ChildStartsWithAnEmptySignalMaskAndDefaultDispositions) {
  // As under the service dispatcher: SIGTERM blocked in the agent, SIGPIPE ignored.
  sigset_t blocked;
  // Blocks SIGTERM and ignores SIGPIPE in this process only for the spawn. Both are restored
  // before any assertion, so a failure cannot leave them altered for later tests.
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_pipe {};
  sigaction(SIGPIPE, &ignore, &previous_pipe);

  // report-signals prints its blocked and ignored masks in hex, in the form the sscanf below
  // reads.
  const auto output = execute(Command("report-signals"));

  sigaction(SIGPIPE, &previous_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(output);
  // Both start at 1, so a field the parse leaves unset cannot pass the zero checks.
  unsigned long long blocked_in_child = 1;
  unsigned long long ignored_in_child = 1;
  // Both fields must be filled; otherwise the raw text is printed with the failure.
  ASSERT_EQ(std::sscanf(output->stdout_bytes.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked_in_child,
                        &ignored_in_child),
            2)
      << output->stdout_bytes;
  EXPECT_EQ(blocked_in_child, 0u);
  // glibc's posix_spawn leaves the two signals it reserves for itself (32 and 33) ignored;
  // no program can use them.
  constexpr unsigned long long kGlibcInternal = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(ignored_in_child & ~kGlibcInternal, 0u);
}
#endif

}  // namespace
}  // namespace vekagent::command
