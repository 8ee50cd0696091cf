#pragma once

// The processes whose parent is this test process, or another process, as /proc shows them.

#include <optional>
#include <string>
#include <vector>

namespace vekagent::testing {

struct OwnChild {
  int pid;
  char state;  // 'Z' for a child that has ended and was not reaped
  std::string name;
};

std::vector<OwnChild> children_of(int parent);
std::vector<OwnChild> own_children();

bool has_own_child_named(const std::string& name);

// What /proc/<pid>/stat shows of a process.
struct ProcessStatus {
  std::string name;
  char state;  // 'Z' once it has ended and was not reaped
  int parent;
  int process_group;
  double started;  // seconds after boot, at the clock tick's resolution
};
// None once the process has been reaped.
std::optional<ProcessStatus> process_status(int pid);
// Seconds after boot, on the clock of ProcessStatus::started.
double seconds_since_boot();

}  // namespace vekagent::testing
