#pragma once

// The facts of the server-information report that come from the system-information
// collector, in the report's units.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system_info.h"

namespace vekagent::host {

struct SystemFacts {
  std::optional<std::string> build_number;
  std::string version_and_build;  // "10 (17763)"; "0 ()" when nothing is known
  uint64_t total_memory = 0;      // units of 1000 bytes
  uint64_t used_memory = 0;
  uint64_t total_swap = 0;
  uint64_t used_swap = 0;
  std::string processor_vendor;
  std::string processor_brand;
  size_t logical_processors = 0;
  std::optional<size_t> physical_cores;
  double load_one = 0;
  double load_five = 0;
  double load_fifteen = 0;

  friend bool operator==(const SystemFacts&, const SystemFacts&) = default;
};

// Used memory is the total less the available memory, each in units first; figures that
// contradict each other give 0, never a wrapped-around number.
SystemFacts system_facts(const platform::SystemSnapshot& snapshot);

}  // namespace vekagent::host
