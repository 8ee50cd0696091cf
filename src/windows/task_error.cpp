/*
 * Renders a TaskError as display text and as debug text. A single Describe visitor gives each
 * variant its name, its display text and what it carries. The shared variant_display and
 * variant_debug helpers format that description, so the two texts stay in step for every variant.
 */
#include "windows/task_error.h"

#include "base/variant_error.h"

namespace vekagent::windows {
namespace {

using E = TaskError;

// Each variant's name, display text and what it carries.
struct Describe {
  // It carries nothing, so only its name and text are shown.
  VariantText operator()(const E::CreateMissingCommand&) const {
    return bare("CreateMissingCommand", "No command specified for task");
  }
  VariantText operator()(const E::RuntimeError& e) const {
    return with_text("RuntimeError", "Error running command", e.stderr_text);
  }
  VariantText operator()(const E::FileIo& e) const { return wrapping("FileIo", "File I/O Error", e.error); }
  VariantText operator()(const E::Utf8& e) const { return wrapping("Utf8", "Failed to convert to string", e.error); }
  VariantText operator()(const E::InvalidArgument& e) const {
    return with_text("InvalidArgument", "Invalid argument", e.reason);
  }
};

}  // namespace

std::string TaskError::display() const { return variant_display(variant_, Describe{}); }

std::string TaskError::debug() const { return variant_debug(variant_, Describe{}); }

}  // namespace vekagent::windows
