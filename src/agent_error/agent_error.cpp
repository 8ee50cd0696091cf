/*
 * Turns an AgentError into text. A single visitor, Describe, gives each variant its name, its
 * display label and the error it wraps. display and debug both pass that visitor to the shared
 * variant helpers, so both forms use the same name and label for a variant.
 */
#include "agent_error/agent_error.h"

#include "base/variant_error.h"

namespace vekagent::agent_error {
namespace {

using E = AgentError;

// Each variant's name, display text and what it carries.
struct Describe {
  // The variant name is spelled exactly as the type is, because the debug form prints it as the
  // variant's name.
  VariantText operator()(const E::DirsInitialziationError& e) const {
    return wrapping("DirsInitialziationError", "Initialization error", e.error);
  }
  VariantText operator()(const E::VekError& e) const { return wrapping("VekError", "VEK Error", e.error); }
  VariantText operator()(const E::Json& e) const { return wrapping("Json", "JSON Error", e.error); }
  VariantText operator()(const E::AgentConfigurationError& e) const {
    return wrapping("AgentConfigurationError", "Configuration Error", e.error);
  }
  VariantText operator()(const E::StdIOError& e) const { return wrapping("StdIOError", "Std IO Error", e.error); }
  VariantText operator()(const E::MPSCError& e) const { return wrapping("MPSCError", "MPSC Channel error", e.error); }
  // Aborted wraps nothing, so it is described bare and its debug form is just the name, with no
  // inner error in parentheses.
  VariantText operator()(const E::Aborted&) const { return bare("Aborted", "Aborted"); }
  VariantText operator()(const E::WindowsServiceError& e) const {
    return wrapping("WindowsServiceError", "Windows Service Error", e.error);
  }
};

}  // namespace

std::string AgentError::display() const { return variant_display(variant_, Describe{}); }

std::string AgentError::debug() const { return variant_debug(variant_, Describe{}); }

}  // namespace vekagent::agent_error
