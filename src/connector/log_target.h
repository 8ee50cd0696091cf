#pragma once

#include <string_view>

namespace vekagent::connector {

constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::connector";

}  // namespace vekagent::connector
