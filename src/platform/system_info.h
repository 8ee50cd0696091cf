#pragma once

// The system-information collector: the host's memory, swap, processors, load and
// operating-system release as the system reports them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vekagent::platform {

struct SystemSnapshot {
  uint64_t total_memory_bytes = 0;
  uint64_t available_memory_bytes = 0;
  uint64_t total_swap_bytes = 0;
  uint64_t used_swap_bytes = 0;
  std::string processor_vendor;  // of the machine as a whole
  std::string processor_brand;
  size_t logical_processors = 0;
  std::optional<size_t> physical_cores;  // absent when the system does not tell
  double load_one = 0;
  double load_five = 0;
  double load_fifteen = 0;
  std::optional<std::string> build_number;  // POSIX: the kernel release
  uint32_t major_version = 0;               // POSIX: the kernel's major number; 0 when unknown

  friend bool operator==(const SystemSnapshot&, const SystemSnapshot&) = default;
};

class SystemInfoCollector {
 public:
  // Reads every fact at once. On POSIX the system files are read below `root` ("/proc/…",
  // "/etc/…"), so that tests can point it at a fixture tree.
  explicit SystemInfoCollector(std::filesystem::path root = "/");

  // Reads every fact afresh; a fact that cannot be read keeps its empty value.
  void refresh();
  const SystemSnapshot& snapshot() const { return snapshot_; }

 private:
  std::filesystem::path root_;
  SystemSnapshot snapshot_;
};

}  // namespace vekagent::platform
