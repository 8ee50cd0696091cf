// Child processes on Linux: posix_spawn into a process group of the child's own with an
// explicit signal set-up, a pidfd for the exit and non-blocking pipes, all awaited through the
// io_context's reactor.

#include "platform/child_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/posix/fd.h"
#include "platform/system_errors.h"

extern char** environ;

namespace vekagent::platform::child_system {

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

// Called through syscall(): the C library's wrapper is not declared for C++ here.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

ExitStatus exit_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus::exited(static_cast<std::uint32_t>(info.si_status));
  return ExitStatus::killed_by(info.si_status);
}

}  // namespace

// The child stays a zombie until it is let go of, even after its exit has been read: its process
// id, which is also its group's, cannot be taken by another process meanwhile, so that the group
// can be killed safely until then.
struct Child {
  Child(const asio::any_io_executor& executor, pid_t child) : pid(child), pidfd(executor), out(executor), err(executor) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Only reaps a child that has already exited: whatever it is left with, the io thread never
  // waits for a process here.
  ~Child() {
    if (!reaped) try_reap();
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

  pid_t pid;
  asio::posix::stream_descriptor pidfd;
  asio::posix::stream_descriptor out;
  asio::posix::stream_descriptor err;
  bool completed = false;
  bool reaped = false;
};

// A child that did not complete (it passed its time limit or its wait was dropped) has its
// whole process group killed. It is reaped as soon as it has gone, by the io_context when that
// is not at once, since a process that is being killed may take a while (one stuck in the
// kernel until its call returns).
void End::operator()(Child* ending) const {
  std::unique_ptr<Child> child(ending);
  if (child->reaped) return;
  if (!child->completed) {
    ::kill(-child->pid, SIGKILL);
    ::kill(child->pid, SIGKILL);  // also when it has left its group
  }
  boost::system::error_code ignored;
  child->out.close(ignored);
  child->err.close(ignored);
  if (child->try_reap()) return;
  auto& pidfd = child->pidfd;
  pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                   [child = std::move(child)](const boost::system::error_code&) { child->try_reap(); });
}

// A bare program name, a system program's too, is looked up through PATH.
Result<OwnedChild, OsError> spawn(const asio::any_io_executor& executor, const Command& command) {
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

  // From here the child is killed and reaped when it is dropped.
  OwnedChild child(new Child(executor, pid));
  Fd pidfd(pidfd_open(pid));
  if (pidfd.get() < 0) return unexpected(last_os_error());
  boost::system::error_code error;
  child->pidfd.assign(pidfd.release(), error);
  if (!error) child->out.assign(out->read_end.release(), error);
  if (!error) child->err.assign(err->read_end.release(), error);
  if (error) return unexpected(os_error(error));
  return child;
}

int id(const Child& child) { return child.pid; }

asio::awaitable<Result<ExitStatus, OsError>> wait(Child& child) {
  auto [error] =
      co_await child.pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(error);
  if (error) co_return unexpected(os_error(error));
  // The exit is read, the zombie kept (see Child).
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) co_return unexpected(last_os_error());
  }
  co_return exit_status(info);
}

asio::awaitable<Read> read_some(Child& child, Stream stream, asio::mutable_buffer buffer) {
  auto& pipe = stream == Stream::Out ? child.out : child.err;
  auto [error, got] = co_await pipe.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
  co_return Read{error, got};
}

void completed(Child& child) {
  child.completed = true;
  if (!child.reaped) child.try_reap();
}

}  // namespace vekagent::platform::child_system

namespace vekagent::platform {

// A batch file is no different from any other file here: exec runs it or refuses it.
bool runs_batch_files_through_interpreter() { return false; }

}  // namespace vekagent::platform
