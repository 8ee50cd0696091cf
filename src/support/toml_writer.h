#pragma once

// Writing small TOML state files: one `key = "value"` line per entry.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vekagent {

// A text that TOML cannot hold.
class TomlWriteError {
 public:
  explicit TomlWriteError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  std::string display() const { return message_; }
  // TomlWriteError { message: "…" }
  std::string debug() const;

  friend bool operator==(const TomlWriteError&, const TomlWriteError&) = default;

 private:
  std::string message_;
};

struct TomlStringLine {
  std::string_view key;
  std::string_view value;
};

// The lines `key = "value"\n` in the given order, each value a TOML basic string with TOML's
// escapes; a key that is not a bare key is quoted the same way. Fails on text that is not UTF-8.
Result<std::string, TomlWriteError> write_toml_strings(const std::vector<TomlStringLine>& lines);

}  // namespace vekagent
