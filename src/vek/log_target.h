#pragma once

#include <string_view>

namespace vekagent::vek {

constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::vek";

}  // namespace vekagent::vek
