#pragma once

#include <string_view>

namespace vekagent::connector {

// The statement presented at registration when no file is configured (a build setting).
std::string_view default_software_statement();

}  // namespace vekagent::connector
