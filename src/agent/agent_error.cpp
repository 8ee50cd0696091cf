/*
 * Formats AgentError for users and for debug output. One visit over the variant handles Aborted,
 * which holds nothing, and passes every other variant, through an overload of wrapping, to a
 * formatter that joins a fixed prefix or name with the held error's own text.
 */
#include "agent/agent_error.h"

#include <string_view>

#include <fmt/format.h>

#include "support/debug.h"

namespace vekagent::agent {
namespace {

// The display prefix and debug name of each variant that holds an error.
struct Wrapping {
  std::string_view prefix;
  std::string_view name;
};

Wrapping wrapping(const AgentError::DirsInitialziationError&) { return {"Initialization error", "DirsInitialziationError"}; }
Wrapping wrapping(const AgentError::VekError&) { return {"VEK Error", "VekError"}; }
Wrapping wrapping(const AgentError::Json&) { return {"JSON Error", "Json"}; }
Wrapping wrapping(const AgentError::AgentConfigurationError&) { return {"Configuration Error", "AgentConfigurationError"}; }
Wrapping wrapping(const AgentError::StdIOError&) { return {"Std IO Error", "StdIOError"}; }
Wrapping wrapping(const AgentError::MPSCError&) { return {"MPSC Channel error", "MPSCError"}; }
Wrapping wrapping(const AgentError::WindowsServiceError&) { return {"Windows Service Error", "WindowsServiceError"}; }

// Aborted holds nothing; every other variant shows its held error through `format`.
template <class Format>
std::string describe(const AgentError::Variant& variant, Format format) {
  return std::visit(
      [&](const auto& held) -> std::string {
        // The choice is made at compile time, so a variant that holds an error but has no wrapping
        // overload fails to build.
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, AgentError::Aborted>) {
          return "Aborted";
        } else {
          return format(wrapping(held), held.error);
        }
      },
      variant);
}

}  // namespace

std::string AgentError::display() const {
  // Example: a held display-server error whose display is "x" shows as "VEK Error: x".
  return describe(variant_, [](Wrapping wrap, const auto& error) {
    return fmt::format("{}: {}", wrap.prefix, error.display());
  });
}

std::string AgentError::debug() const {
  // debug_tuple pairs the variant's name with the held error's debug form; Aborted gives the bare
  // word Aborted here too.
  return describe(variant_, [](Wrapping wrap, const auto& error) { return debug_tuple(wrap.name, error.debug()); });
}

}  // namespace vekagent::agent
