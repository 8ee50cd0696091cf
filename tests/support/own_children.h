#pragma once

// The processes whose parent is this test process, or another process, as /proc shows them.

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

}  // namespace vekagent::testing
