#pragma once

// Graphics adapters as the management query prints them, and the ones the report names.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_record.h"

namespace vekagent::host {

struct GpuData {
  std::optional<std::string> vendor;
  std::optional<std::string> name;
  friend bool operator==(const GpuData&, const GpuData&) = default;
};
constexpr auto json_shape(std::type_identity<GpuData>) {
  return json::shape<GpuData>("GpuData", json::member("vendor", &GpuData::vendor).also_read_as("AdapterCompatibility"),
                              json::member("name", &GpuData::name).also_read_as("Name"));
}

// The query prints an array, or a single object when there is one adapter. Nothing when it
// is neither; each failed reading is logged at DEBUG.
std::optional<std::vector<GpuData>> read_gpus(std::string_view output);

// Vendors of display adapters that stand for no real graphics hardware.
inline const std::set<std::string> kIgnoredGpuVendors{"(Standard display types)", "Cirrus Logic"};

// The adapters to report: those with a vendor that is not one of `ignored_vendors` (compared
// whole and with regard to case), in their order.
std::vector<GpuData> filter_gpus(std::vector<GpuData> gpus, const std::set<std::string>& ignored_vendors);

}  // namespace vekagent::host
