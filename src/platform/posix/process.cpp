// Child processes on Linux: posix_spawn into a process group of the child's own with an
// explicit signal set-up, a pidfd for the exit and non-blocking pipes, all awaited through the
// io_context's reactor.

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/posix/fd.h"
#include "platform/system_errors.h"

extern char** environ;

namespace vekagent::platform {

namespace asio = boost::asio;

namespace {

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Result<Pipe, OsError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(last_os_error());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The descriptors the child starts with: the null device as standard input, the pipes as
// standard output and standard error, nothing else.
class FileActions {
 public:
  FileActions(int out, int err) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, out, 1);
    posix_spawn_file_actions_adddup2(&actions_, err, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// No signal blocked and every disposition at its default, whatever the spawning thread has
// (the service dispatcher blocks SIGTERM, the console swallows SIGINT); and a process group of
// the child's own, which its descendants join, so that killing the group takes them all.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A cancelled await throws, as every cancelled Asio await does; other failures are values.
void throw_if_aborted(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
}

OsError os_error(const boost::system::error_code& error) { return os_error_from_code(error.value()); }

// Called through syscall(): the C library's wrapper is not declared for C++ here.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

ExitStatus exit_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus::exited(static_cast<std::uint32_t>(info.si_status));
  return ExitStatus::killed_by(info.si_status);
}

}  // namespace

// The child stays a zombie until the state goes, even after its exit has been read: its process
// id, which is also its group's, cannot be taken by another process meanwhile, so that the
// group can be killed safely until then.
struct ChildProcess::State {
  State(const asio::any_io_executor& executor, pid_t child) : pid(child), pidfd(executor), out(executor), err(executor) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Only reaps a child that has already exited: whatever it is left with, the io thread never
  // waits for a process here.
  ~State() {
    if (!reaped) try_reap();
  }

  // The child has exited and both streams have ended.
  bool completed() const { return exited && out_ended && err_ended; }
  void reap_if_completed() {
    if (completed() && !reaped) try_reap();
  }

  bool try_reap() {
    siginfo_t info{};
    int result = 0;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    } while (result != 0 && errno == EINTR);
    // A child that is still running leaves the pid at 0; one that is gone already (ECHILD)
    // needs nothing more.
    reaped = result != 0 || info.si_pid != 0;
    return reaped;
  }

  // Ends what is left of a child that did not complete (it passed its time limit or its wait
  // was dropped): its whole process group is killed. The child is then reaped as soon as it
  // has gone, by the io_context when that is not at once, since a process that is being killed
  // may take a while (one stuck in the kernel until its call returns).
  static void finish(std::unique_ptr<State> state) {
    if (state->reaped) return;
    if (!state->completed()) {
      ::kill(-state->pid, SIGKILL);
      ::kill(state->pid, SIGKILL);  // also when it has left its group
    }
    boost::system::error_code ignored;
    state->out.close(ignored);
    state->err.close(ignored);
    if (state->try_reap()) return;
    auto& pidfd = state->pidfd;
    pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                     [state = std::move(state)](const boost::system::error_code&) { state->try_reap(); });
  }

  asio::awaitable<Result<ExitStatus, OsError>> wait() {
    auto [error] = co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    throw_if_aborted(error);
    if (error) co_return unexpected(os_error(error));
    // The exit is read, the zombie kept (see above).
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) co_return unexpected(last_os_error());
    }
    exited = true;
    reap_if_completed();
    co_return exit_status(info);
  }

  asio::awaitable<Result<std::string, OsError>> read_to_end(asio::posix::stream_descriptor& stream, bool& ended) {
    std::string text;
    std::array<char, 16384> buffer;
    for (;;) {
      auto [error, got] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      text.append(buffer.data(), got);
      if (error == asio::error::eof) {
        ended = true;
        reap_if_completed();
        co_return text;
      }
      throw_if_aborted(error);
      if (error) co_return unexpected(os_error(error));
    }
  }

  pid_t pid;
  asio::posix::stream_descriptor pidfd;
  asio::posix::stream_descriptor out;
  asio::posix::stream_descriptor err;
  bool exited = false;
  bool out_ended = false;
  bool err_ended = false;
  bool reaped = false;
};

Result<ChildProcess, OsError> ChildProcess::spawn(const asio::any_io_executor& executor, const Command& command) {
  auto out = make_pipe();
  if (!out) return unexpected(out.error());
  auto err = make_pipe();
  if (!err) return unexpected(err.error());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const FileActions actions(out->write_end.get(), err->write_end.get());
  const SpawnAttributes attributes;
  pid_t pid = 0;
  // posix_spawnp returns once the child has run exec (or failed to), and never falls back
  // to a shell.
  if (const int failed = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
      failed != 0) {
    return unexpected(os_error_from_code(failed));
  }

  // From here the state kills and reaps the child when it is dropped.
  auto state = std::make_unique<State>(executor, pid);
  Fd pidfd(pidfd_open(pid));
  if (pidfd.get() < 0) return unexpected(last_os_error());
  boost::system::error_code error;
  state->pidfd.assign(pidfd.release(), error);
  if (!error) state->out.assign(out->read_end.release(), error);
  if (!error) state->err.assign(err->read_end.release(), error);
  if (error) return unexpected(os_error(error));
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (state_) State::finish(std::move(state_));
    state_ = std::move(other.state_);
  }
  return *this;
}
ChildProcess::~ChildProcess() {
  if (state_) State::finish(std::move(state_));
}

int ChildProcess::id() const { return state_->pid; }

asio::awaitable<Result<std::string, OsError>> ChildProcess::read_stdout() {
  return state_->read_to_end(state_->out, state_->out_ended);
}

asio::awaitable<Result<std::string, OsError>> ChildProcess::read_stderr() {
  return state_->read_to_end(state_->err, state_->err_ended);
}

asio::awaitable<Result<ExitStatus, OsError>> ChildProcess::wait() { return state_->wait(); }

}  // namespace vekagent::platform
