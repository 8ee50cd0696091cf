#pragma once

// Runs a program as a child process with its own environment, its output kept in files.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vekagent::testing {

// Changes to this process's environment for a child: a value to set, or none to unset.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void send_signal(int signal) const;
  // The exit status, or 128 plus the signal that ended it; waits for the end.
  int wait();
  // Whether the child still runs; once it has ended, wait() returns at once.
  bool running();
  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  TempDir output_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Finished {
  int status;
  std::string out;
  std::string err;
};
Finished run_to_end(const std::vector<std::string>& argv, const EnvironmentChanges& changes);

// Polls the condition until it holds, for ten seconds (or the given limit) at most, with the
// allowance of an instrumented build (sanitizers.h).
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace vekagent::testing
