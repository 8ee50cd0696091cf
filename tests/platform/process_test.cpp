#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "own_children.h"
#include "run_coroutine.h"
#include "temp_dir.h"

namespace vekagent::platform {
namespace {

namespace asio = boost::asio;
using testing::has_own_child_named;
using testing::own_children;
using testing::OwnChild;
using testing::run_awaitable;
using testing::TempDir;

Result<ProcessOutput, OsError> run_command(Command command) {
  asio::io_context context;
  return *run_awaitable(context, run_to_completion(std::move(command)));
}


TEST(RunToCompletion, CollectsExitStatusAndBothStreams) {
  struct Case {
    std::string script;
    ExitStatus status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"printf 'out\\n'; printf 'err' >&2", ExitStatus::exited(0), "out\n", "err"},
      {"printf 'only error' >&2; exit 1", ExitStatus::exited(1), "", "only error"},
      {"exit 255", ExitStatus::exited(255), "", ""},
      {"printf 'a\\0b'; kill -9 $$", ExitStatus::killed_by(SIGKILL), std::string("a\0b", 3), ""},
  };
  for (const Case& each : cases) {
    const auto output = run_command({"sh", {"-c", each.script}});
    ASSERT_TRUE(output) << each.script << ": " << output.error().debug();
    EXPECT_EQ(output->status, each.status) << each.script;
    EXPECT_EQ(output->out, each.out) << each.script;
    EXPECT_EQ(output->err, each.err) << each.script;
  }
}

TEST(RunToCompletion, ReadsLargeOutputOnBothStreamsTogether) {
  // Either stream alone overfills a pipe, so reading one after the other would never end.
  const auto output =
      run_command({"sh", {"-c", "head -c 1000000 /dev/zero >&2; head -c 1500000 /dev/zero; head -c 10 /dev/zero >&2"}});
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_EQ(output->out.size(), 1500000u);
  EXPECT_EQ(output->err.size(), 1000010u);
  EXPECT_TRUE(output->status.success());
}

TEST(RunToCompletion, MissingProgramIsAnOsError) {
  TempDir folder;
  const std::string missing_path = (folder / "missing").string();
  for (const std::string& program : {std::string("vek-no-such-program"), missing_path}) {
    const auto output = run_command({program, {}});
    ASSERT_FALSE(output) << program;
    EXPECT_EQ(output.error().debug(), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  }
  EXPECT_TRUE(own_children().empty());
}

TEST(RunToCompletion, ExplicitPathAndStandardInputFromTheNullDevice) {
  // cat copies its standard input: from the null device that is nothing, at once.
  const auto output = run_command({"/bin/cat", {}});
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_EQ(output->out, "");
  EXPECT_TRUE(output->status.success());
}

TEST(RunToCompletion, CancellationKillsAndReapsTheChild) {
  asio::io_context context;
  std::exception_ptr failure;
  std::vector<OwnChild> running;
  const auto output =
      run_awaitable(context, run_to_completion({"sleep", {"60"}}), &failure, [&] { running = own_children(); });
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].name, "sleep");
  EXPECT_FALSE(output);
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  EXPECT_TRUE(own_children().empty());
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(running[0].pid)));
}

TEST(RunToCompletion, CancellationEndsAWaitOnAStreamThatAGrandchildHolds) {
  // The grandchild comes back to this test when its parent ends, so that it can be found.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  asio::io_context context;
  std::exception_ptr failure;
  // The shell ends at once; the sleep it leaves behind keeps both output pipes open.
  const auto output =
      run_awaitable(context, run_to_completion({"sh", {"-c", "sleep 60 & echo started"}}), &failure, [] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!has_own_child_named("sleep") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      });
  EXPECT_FALSE(output);
  EXPECT_TRUE(failure);
  // The sleep went with its parent's process group: it ends killed, and comes back here only
  // to be collected.
  const auto after = own_children();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].name, "sleep");
  int status = 0;
  pid_t collected = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((collected = ::waitpid(after[0].pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (collected == 0) {
    ::kill(after[0].pid, SIGKILL);
    ::waitpid(after[0].pid, &status, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(collected, after[0].pid) << "the grandchild outlived its parent's cancellation";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Writes a cgroup control file; false when the kernel refuses.
bool write_control(const std::filesystem::path& path, const std::string& value) {
  std::ofstream file(path);
  file << value;
  file.flush();
  return file.good();
}

// A freezer group of the kernel's first cgroup hierarchy: a process frozen there takes a
// SIGKILL only once it is thawed, as a process stuck in a system call would.
class FreezerGroup {
 public:
  FreezerGroup() : folder_("/sys/fs/cgroup/freezer/vek-test-" + std::to_string(::getpid())) {
    std::error_code error;
    usable_ = std::filesystem::create_directory(folder_, error) && !error;
  }
  ~FreezerGroup() {
    if (!usable_) return;
    set_state("THAWED");
    std::error_code ignored;
    std::filesystem::remove(folder_, ignored);
  }
  bool usable() const { return usable_; }

  bool freeze(int pid) {
    if (!write_control(folder_ / "cgroup.procs", std::to_string(pid)) || !set_state("FROZEN")) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state() != "FROZEN\n") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void thaw() { set_state("THAWED"); }

 private:
  bool set_state(const std::string& state) { return write_control(folder_ / "freezer.state", state); }
  std::string state() const { return testing::read_file(folder_ / "freezer.state"); }

  std::filesystem::path folder_;
  bool usable_ = false;
};

TEST(ChildProcess, DroppingAChildThatCannotDieYetDoesNotWaitForIt) {
  FreezerGroup freezer;
  if (!freezer.usable()) GTEST_SKIP() << "no freezer group can be made here";
  asio::io_context context;
  auto spawned = ChildProcess::spawn(context.get_executor(), {"sleep", {"60"}});
  ASSERT_TRUE(spawned) << spawned.error().debug();
  std::optional<ChildProcess> child(std::move(*spawned));
  ASSERT_TRUE(freezer.freeze(child->id()));

  // Should the drop wait for the child, the thaw ends that wait.
  std::atomic<bool> dropped = false;
  std::atomic<bool> thawed_by_watchdog = false;
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dropped && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!dropped) {
      thawed_by_watchdog = true;
      freezer.thaw();
    }
  });
  child.reset();
  dropped = true;
  watchdog.join();
  EXPECT_FALSE(thawed_by_watchdog) << "dropping the child waited for it to end";

  // Thawed, the child takes its SIGKILL, and the io_context reaps it.
  freezer.thaw();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!own_children().empty() && std::chrono::steady_clock::now() < deadline) {
    context.run_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(own_children().empty());
}

// Blocks SIGTERM on this thread and ignores SIGUSR1 in the process, as the service
// dispatcher and a console might, for the life of the value.
class InheritableSignalSetUp {
 public:
  InheritableSignalSetUp() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &old_usr1_);
  }
  ~InheritableSignalSetUp() {
    sigaction(SIGUSR1, &old_usr1_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  struct sigaction old_usr1_ {};
};

// A signal set of /proc/PID/status, such as "SigBlk".
std::optional<std::uint64_t> signal_set(const std::string& status, const std::string& name) {
  const auto start = status.find("\n" + name + ":\t");
  if (start == std::string::npos) return std::nullopt;
  return std::stoull(status.substr(start + name.size() + 3, 16), nullptr, 16);
}

// The C library keeps the signals between the standard ones and SIGRTMIN for itself, and
// its posix_spawn leaves them ignored in the child.
std::uint64_t without_reserved_signals(std::uint64_t set) {
  for (int signal = 32; signal < SIGRTMIN; ++signal) set &= ~(std::uint64_t{1} << (signal - 1));
  return set;
}

TEST(ChildProcess, StartsWithNoBlockedOrIgnoredSignal) {
  const InheritableSignalSetUp set_up;
  const auto output = run_command({"cat", {"/proc/self/status"}});
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_EQ(signal_set(output->out, "SigBlk"), 0u);
  const auto ignored = signal_set(output->out, "SigIgn");
  ASSERT_TRUE(ignored);
  EXPECT_EQ(without_reserved_signals(*ignored), 0u);
}

TEST(ChildProcess, InheritsOnlyItsThreeStandardDescriptors) {
  // A descriptor without close-on-exec must not reach the child either. The child shell lists
  // its own descriptors from a grandchild once it is running, so the short-lived descriptors of
  // a program still being loaded never show.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  asio::io_context context;
  const auto output =
      run_awaitable(context, run_to_completion({"sh", {"-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0"}}));
  ::close(inheritable);
  ASSERT_TRUE(output.has_value());
  ASSERT_TRUE(*output) << (*output).error().debug();
  EXPECT_EQ((*output)->out, "0\n1\n2\n/dev/null\n");
  EXPECT_TRUE(own_children().empty());
}

TEST(ChildProcess, WaitAndReadsOneByOne) {
  asio::io_context context;
  auto child = ChildProcess::spawn(context.get_executor(), {"sh", {"-c", "printf hello; exit 7"}});
  ASSERT_TRUE(child) << child.error().debug();
  const auto out = run_awaitable(context, child->read_stdout());
  const auto err = run_awaitable(context, child->read_stderr());
  const auto status = run_awaitable(context, child->wait());
  ASSERT_TRUE(out && *out);
  EXPECT_EQ(**out, "hello");
  ASSERT_TRUE(err && *err);
  EXPECT_EQ(**err, "");
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, ExitStatus::exited(7));
  EXPECT_TRUE(own_children().empty());
}

}  // namespace
}  // namespace vekagent::platform
