/*
 * Converts a collector snapshot into the report's figures: byte counts are divided by 1000, and
 * the version and build are joined into one text.
 */
#include "host/system_facts.h"

#include <fmt/format.h>

namespace vekagent::host {
namespace {

constexpr uint64_t kUnit = 1000;

// The difference is floored at zero, so an available figure above the total gives 0 and does not
// wrap.
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

SystemFacts system_facts(const platform::SystemSnapshot& snapshot) {
  // Both figures are divided before subtracting: a total of 8,000,999 bytes and 3,000,500
  // available give 8000 − 3000 = 5000.
  return SystemFacts{
      .build_number = snapshot.build_number,
      .version_and_build = fmt::format("{} ({})", snapshot.major_version, snapshot.build_number.value_or("")),
      .total_memory = snapshot.total_memory / kUnit,
      .used_memory = saturating_sub(snapshot.total_memory / kUnit, snapshot.available_memory / kUnit),
      .total_swap = snapshot.total_swap / kUnit,
      .used_swap = snapshot.used_swap / kUnit,
      .processor_vendor = snapshot.processor_vendor,
      .processor_brand = snapshot.processor_brand,
      .logical_processors = snapshot.logical_processors,
      .physical_cores = snapshot.physical_cores,
      .load_one = snapshot.load_one,
      .load_five = snapshot.load_five,
      .load_fifteen = snapshot.load_fifteen,
  };
}

}  // namespace vekagent::host
