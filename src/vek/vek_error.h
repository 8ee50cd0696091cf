#pragma once

// The error of everything the agent does with the display server. Its display text is what
// the broker receives as the description of a failed request.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/os_error.h"
#include "base/utf8.h"
#include "support/file_io_error.h"
#include "support/json_reader.h"
#include "windows/task_error.h"

namespace vekagent::vek {

// The tool ended with a failure.
struct VekCliError {
  std::string message;                // the tool's standard error, unchanged
  std::optional<int32_t> vek_cli_code;  // its exit status read as a signed number

  // The message alone: the code travels to the broker apart from the text.
  const std::string& display() const { return message; }
  // VekCliError { message: "…", vek_cli_code: Some(3) }
  std::string debug() const;

  friend bool operator==(const VekCliError&, const VekCliError&) = default;
};

class VekError {
 public:
  struct UnsupportedVersion {
    std::string version;
  };
  struct ServerId {};
  struct Io {
    OsError error;
  };
  struct FileIo {
    FileIoError error;
  };
  struct Utf8 {
    Utf8Error error;
  };
  struct Json {
    json::JsonError error;
  };
  struct ServerNotRunning {};
  struct InvalidParameters {
    std::string reason;
  };
  struct LinuxSessionSetup {
    std::string reason;
  };
  // Creating a scheduled task for a new session failed.
  struct WindowsSessionSetup {
    windows::TaskError error;
  };

  // In the order of the error's kinds; the tool's failure is the VekCliError record itself.
  using Variant = std::variant<UnsupportedVersion, ServerId, Io, FileIo, Utf8, Json, ServerNotRunning,
                               InvalidParameters, VekCliError, LinuxSessionSetup, WindowsSessionSetup>;

  explicit VekError(Variant variant) : variant_(std::move(variant)) {}

  // The error of a request that fails a check, with the reason ("Session ID not present").
  static VekError invalid_parameters(std::string reason);

  const Variant& variant() const { return variant_; }

  // "VEK server is not running", "vek command failed: <stderr>", …
  std::string display() const;
  // ServerNotRunning, VekCliError(VekCliError { … }), Json(Error("…", line: 1, column: 2)), …
  std::string debug() const;

 private:
  Variant variant_;
};

}  // namespace vekagent::vek
