/*
 * Gives each VekError variant a name and a display text through one visitor, Describe, which both
 * display and debug pass to the variant helpers, so the two texts always agree on names.
 * VekCliError's debug text is built field by field as a record.
 */
#include "vek/vek_error.h"

#include "base/debug.h"
#include "base/variant_error.h"

namespace vekagent::vek {
namespace {

using E = VekError;

// Each variant's name, display text and what it carries.
struct Describe {
  VariantText operator()(const E::UnsupportedVersion& e) const {
    return with_text("UnsupportedVersion", "VEK version is not supported", e.version);
  }
  VariantText operator()(const E::ServerId&) const { return bare("ServerId", "Failed to obtain Server ID"); }
  VariantText operator()(const E::Io& e) const { return wrapping("Io", "I/O Error", e.error); }
  VariantText operator()(const E::FileIo& e) const { return wrapping("FileIo", "File I/O Error", e.error); }
  VariantText operator()(const E::Utf8& e) const { return wrapping("Utf8", "Failed to convert to string", e.error); }
  VariantText operator()(const E::Json& e) const { return wrapping("Json", "Failed to parse JSON", e.error); }
  VariantText operator()(const E::ServerNotRunning&) const {
    return bare("ServerNotRunning", "VEK server is not running");
  }
  VariantText operator()(const E::InvalidParameters& e) const {
    return with_text("InvalidParameters", "Invalid parameters", e.reason);
  }
  // The tool's failure is the VekCliError alternative itself rather than a struct nested in
  // VekError, so the whole record is what gets wrapped.
  VariantText operator()(const VekCliError& e) const { return wrapping("VekCliError", "vek command failed", e); }
  VariantText operator()(const E::LinuxSessionSetup& e) const {
    return with_text("LinuxSessionSetup", "Failed to setup Linux session", e.reason);
  }
  VariantText operator()(const E::WindowsSessionSetup& e) const {
    return wrapping("WindowsSessionSetup", "Failed to setup Windows session", e.error);
  }
};

}  // namespace

std::string VekCliError::debug() const {
  return DebugRecord("VekCliError")
      .field("message", debug_str(message))
      .field("vek_cli_code", debug_option(vek_cli_code, [](int32_t code) { return std::to_string(code); }))
      .finish();
}

// The reason is moved into the InvalidParameters alternative, which Describe displays under the
// text "Invalid parameters".
VekError VekError::invalid_parameters(std::string reason) { return VekError(InvalidParameters{std::move(reason)}); }

std::string VekError::display() const { return variant_display(variant_, Describe{}); }

std::string VekError::debug() const { return variant_debug(variant_, Describe{}); }

}  // namespace vekagent::vek
