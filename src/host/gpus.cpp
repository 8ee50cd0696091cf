/*
 * Reads the adapter listing from the management query, trying the array form before the
 * single-object form, then drops adapters whose vendor is missing or on the ignore list.
 */
#include "host/gpus.h"

#include "host/log_target.h"
#include "log/log.h"
#include "support/json_reader.h"

namespace vekagent::host {

std::optional<std::vector<GpuData>> read_gpus(std::string_view output) {
  auto list = json::parse<std::vector<GpuData>>(output);
  if (list) return std::move(*list);
  LOG_DEBUG(kLogTarget, "{}", list.error().debug());
  auto single = json::parse<GpuData>(output);
  if (single) return std::vector<GpuData>{std::move(*single)};
  LOG_DEBUG(kLogTarget, "{}", single.error().debug());
  return std::nullopt;
}

std::vector<GpuData> filter_gpus(std::vector<GpuData> gpus, const std::set<std::string>& ignored_vendors) {
  // An adapter with no vendor at all is dropped too, whatever the ignore list holds.
  std::erase_if(gpus, [&](const GpuData& gpu) { return !gpu.vendor || ignored_vendors.contains(*gpu.vendor); });
  return gpus;
}

}  // namespace vekagent::host
