#include "own_children.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vekagent::testing {

std::vector<OwnChild> children_of(int parent_pid) {
  std::vector<OwnChild> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    // pid (name) state ppid …, where the name may hold anything but ends at the last ')'.
    const auto name_start = stat.find('(');
    const auto name_end = stat.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 1));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent != parent_pid) continue;
    found.push_back({std::stoi(stat), state, stat.substr(name_start + 1, name_end - name_start - 1)});
  }
  return found;
}

std::vector<OwnChild> own_children() { return children_of(::getpid()); }

bool has_own_child_named(const std::string& name) {
  const auto found = own_children();
  return std::any_of(found.begin(), found.end(), [&](const OwnChild& child) { return child.name == name; });
}

}  // namespace vekagent::testing
