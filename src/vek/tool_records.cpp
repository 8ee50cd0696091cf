/*
 * Formats a Version as major, minor and revision joined by dots.
 */
#include "vek/tool_records.h"

#include <fmt/format.h>

namespace vekagent::vek {

std::string Version::display() const { return fmt::format("{}.{}.{}", major, minor, revision); }

}  // namespace vekagent::vek
