#include "vek/vek_error.h"

#include <type_traits>

#include <fmt/format.h>

#include "support/debug.h"

namespace vekagent::vek {

std::string VekCliError::debug() const {
  return DebugRecord("VekCliError")
      .field("message", debug_str(message))
      .field("vek_cli_code", debug_option(vek_cli_code, [](int32_t code) { return std::to_string(code); }))
      .finish();
}

VekError VekError::invalid_parameters(std::string reason) { return VekError(InvalidParameters{std::move(reason)}); }

std::string VekError::display() const {
  return std::visit(
      [](const auto& variant) -> std::string {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, UnsupportedVersion>) {
          return fmt::format("VEK version is not supported: {}", variant.version);
        } else if constexpr (std::is_same_v<V, ServerId>) {
          return "Failed to obtain Server ID";
        } else if constexpr (std::is_same_v<V, Io>) {
          return fmt::format("I/O Error: {}", variant.error.display());
        } else if constexpr (std::is_same_v<V, FileIo>) {
          return fmt::format("File I/O Error: {}", variant.error.display());
        } else if constexpr (std::is_same_v<V, Utf8>) {
          return fmt::format("Failed to convert to string: {}", variant.error.display());
        } else if constexpr (std::is_same_v<V, Json>) {
          return fmt::format("Failed to parse JSON: {}", variant.error.display());
        } else if constexpr (std::is_same_v<V, ServerNotRunning>) {
          return "VEK server is not running";
        } else if constexpr (std::is_same_v<V, InvalidParameters>) {
          return fmt::format("Invalid parameters: {}", variant.reason);
        } else if constexpr (std::is_same_v<V, VekCliError>) {
          return fmt::format("vek command failed: {}", variant.display());
        } else if constexpr (std::is_same_v<V, LinuxSessionSetup>) {
          return fmt::format("Failed to setup Linux session: {}", variant.reason);
        } else {
          static_assert(std::is_same_v<V, WindowsSessionSetup>);
          return fmt::format("Failed to setup Windows session: {}", variant.task_error);
        }
      },
      variant_);
}

std::string VekError::debug() const {
  return std::visit(
      [](const auto& variant) -> std::string {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, UnsupportedVersion>) {
          return debug_tuple("UnsupportedVersion", debug_str(variant.version));
        } else if constexpr (std::is_same_v<V, ServerId>) {
          return "ServerId";
        } else if constexpr (std::is_same_v<V, Io>) {
          return debug_tuple("Io", variant.error.debug());
        } else if constexpr (std::is_same_v<V, FileIo>) {
          return debug_tuple("FileIo", variant.error.debug());
        } else if constexpr (std::is_same_v<V, Utf8>) {
          return debug_tuple("Utf8", variant.error.debug());
        } else if constexpr (std::is_same_v<V, Json>) {
          return debug_tuple("Json", variant.error.debug());
        } else if constexpr (std::is_same_v<V, ServerNotRunning>) {
          return "ServerNotRunning";
        } else if constexpr (std::is_same_v<V, InvalidParameters>) {
          return debug_tuple("InvalidParameters", debug_str(variant.reason));
        } else if constexpr (std::is_same_v<V, VekCliError>) {
          return debug_tuple("VekCliError", variant.debug());
        } else if constexpr (std::is_same_v<V, LinuxSessionSetup>) {
          return debug_tuple("LinuxSessionSetup", debug_str(variant.reason));
        } else {
          static_assert(std::is_same_v<V, WindowsSessionSetup>);
          return debug_tuple("WindowsSessionSetup", debug_str(variant.task_error));
        }
      },
      variant_);
}

}  // namespace vekagent::vek
