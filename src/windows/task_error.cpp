#include "windows/task_error.h"

#include <optional>

#include "base/debug.h"

namespace vekagent::windows {
namespace {

// Each variant's name, display text and the debug text of what it carries (none for a bare one).
struct VariantText {
  const char* name;
  std::string display;
  std::optional<std::string> carried_debug;
};

struct Describe {
  VariantText operator()(const TaskError::CreateMissingCommand&) const {
    return {"CreateMissingCommand", "No command specified for task", std::nullopt};
  }
  VariantText operator()(const TaskError::RuntimeError& e) const {
    return {"RuntimeError", "Error running command: " + e.stderr_text, debug_str(e.stderr_text)};
  }
  VariantText operator()(const TaskError::FileIo& e) const {
    return {"FileIo", "File I/O Error: " + e.error.display(), e.error.debug()};
  }
  VariantText operator()(const TaskError::Utf8& e) const {
    return {"Utf8", "Failed to convert to string: " + e.error.display(), e.error.debug()};
  }
};

}  // namespace

std::string TaskError::display() const { return std::visit(Describe{}, variant_).display; }

std::string TaskError::debug() const {
  const VariantText text = std::visit(Describe{}, variant_);
  return text.carried_debug ? debug_tuple(text.name, *text.carried_debug) : text.name;
}

}  // namespace vekagent::windows
