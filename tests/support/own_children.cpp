/*
 * Reads process facts from /proc for tests: process_status parses one /proc/<pid>/stat line,
 * children_of runs it over every numeric /proc entry and keeps those whose parent matches, and
 * seconds_since_boot reads CLOCK_BOOTTIME so it can be compared with a status's start time.
 */
#include "own_children.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vekagent::testing {

std::optional<ProcessStatus> process_status(int pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  // A process that is gone leaves no readable stat file, which gives none.
  if (!std::getline(stat_file, stat)) return std::nullopt;
  // pid (name) state ppid pgrp …, where the name may hold anything but ends at the last ')';
  // the start time is the 22nd field.
  const auto name_start = stat.find('(');
  const auto name_end = stat.rfind(')');
  if (name_start == std::string::npos || name_end == std::string::npos) return std::nullopt;
  ProcessStatus status{stat.substr(name_start + 1, name_end - name_start - 1), 0, 0, 0, 0};
  std::istringstream rest(stat.substr(name_end + 1));
  rest >> status.state >> status.parent >> status.process_group;
  std::string skipped;
  // Fields 1 to 5 have been read by now; skipping fields 6 to 21, sixteen in all, leaves the start
  // time to be read next.
  for (int field = 6; field < 22; ++field) rest >> skipped;
  unsigned long long start_ticks = 0;
  if (!(rest >> start_ticks)) return std::nullopt;
  // The start time is counted in clock ticks: at 100 ticks per second, 12345 ticks give 123.45
  // seconds.
  status.started = static_cast<double>(start_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return status;
}

double seconds_since_boot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<OwnChild> children_of(int parent_pid) {
  std::vector<OwnChild> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Entries of /proc whose names are not all digits are not processes.
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const int pid = std::stoi(name);
    const auto status = process_status(pid);
    // A process that ends between the listing and the read gives none and is skipped.
    if (status && status->parent == parent_pid) found.push_back({pid, status->state, status->name});
  }
  return found;
}

std::vector<OwnChild> own_children() { return children_of(::getpid()); }

bool has_own_child_named(const std::string& name) {
  const auto found = own_children();
  return std::any_of(found.begin(), found.end(), [&](const OwnChild& child) { return child.name == name; });
}

}  // namespace vekagent::testing
