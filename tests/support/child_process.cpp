/*
 * Starts a test child with posix_spawn: stdin comes from /dev/null, stdout and stderr go to files
 * in a temporary directory, and the environment is this process's own with the given changes
 * applied. wait or running caches the exit status in status_, so the child is reaped once, and the
 * destructor kills and reaps only a child not yet seen to end. run_to_end and eventually build on
 * this for tests that run a program to its end or poll for a condition.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "sanitizers.h"

extern char** environ;

namespace vekagent::testing {
namespace {

std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Skips each inherited entry whose name is in changes, so a change either replaces or removes
    // it; an entry with no '=' is taken whole as its name.
    if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    // A name mapped to no value stays removed.
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers point into texts, so those strings must stay alive and unchanged until posix_spawn
// returns; the trailing null ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes) {
  // A copy, because pointers needs mutable strings.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environment_with(changes);
  const std::string out_path = (output_ / "out").string();
  const std::string err_path = (output_ / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The signal mask set above only takes effect with this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // posix_spawn does not search PATH, so arguments[0] must be a path. The temporary pointer arrays
  // live until the end of this full expression, which covers the call.
  const int failed = posix_spawn(&pid_, arguments[0].c_str(), &actions, &attributes, pointers(arguments).data(),
                                 pointers(environment).data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // A constructor that throws never runs the destructor, so no kill is attempted for a child that
  // never started.
  if (failed != 0) throw std::runtime_error("cannot start " + arguments[0]);
}

ChildProcess::~ChildProcess() {
  // A child still running when the object is destroyed is killed and reaped, so none outlives the
  // test.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void ChildProcess::send_signal(int signal) const { ::kill(pid_, signal); }

namespace {

// For example, exit(3) gives 3, and an end by SIGKILL gives 128 + 9 = 137.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

int ChildProcess::wait() {
  if (!status_) {
    int raw = 0;
    // Retries when a signal interrupts the wait.
    while (::waitpid(pid_, &raw, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("cannot wait for the child");
    }
    status_ = status_of(raw);
  }
  return *status_;
}

bool ChildProcess::running() {
  if (status_) return false;
  int raw = 0;
  const pid_t ended = ::waitpid(pid_, &raw, WNOHANG);
  // Caches the status once the child is reaped, since a second waitpid on it would fail; an error
  // return of -1 gives false without caching.
  if (ended == pid_) status_ = status_of(raw);
  return ended == 0;
}

std::string ChildProcess::out() const { return read_file(output_ / "out"); }
std::string ChildProcess::err() const { return read_file(output_ / "err"); }

Finished run_to_end(const std::vector<std::string>& argv, const EnvironmentChanges& changes) {
  ChildProcess child(argv, changes);
  const int status = child.wait();
  return {status, child.out(), child.err()};
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  // allowance stretches the limit for instrumented builds. The condition is tried before the
  // deadline, so one that already holds returns true without sleeping; otherwise it is retried
  // every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + allowance(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vekagent::testing
