#pragma once

// The error of shell commands and scheduled tasks.

#include <string>
#include <utility>
#include <variant>

#include "support/file_io_error.h"
#include "base/utf8.h"

namespace vekagent::windows {

class TaskError {
 public:
  struct CreateMissingCommand {
    friend bool operator==(const CreateMissingCommand&, const CreateMissingCommand&) = default;
  };
  // What the failed command wrote to standard error, decoded.
  struct RuntimeError {
    std::string stderr_text;
    friend bool operator==(const RuntimeError&, const RuntimeError&) = default;
  };
  // The command could not be run to its end: not started, failed while waiting, or timed out.
  struct FileIo {
    FileIoError error;
    friend bool operator==(const FileIo&, const FileIo&) = default;
  };
  struct Utf8 {
    Utf8Error error;
    friend bool operator==(const Utf8&, const Utf8&) = default;
  };
  // A value that cannot be written into a task's command text safely; no process was started.
  struct InvalidArgument {
    std::string reason;  // "Invalid session ID", "Invalid user", "Invalid command"
    friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
  };
  using Variant = std::variant<CreateMissingCommand, RuntimeError, FileIo, Utf8, InvalidArgument>;

  explicit TaskError(Variant variant) : variant_(std::move(variant)) {}

  const Variant& variant() const { return variant_; }

  // "Error running command: <stderr>", "File I/O Error: <path>: timed out", …
  std::string display() const;
  // RuntimeError("…"), FileIo(FileIoError { … }), …
  std::string debug() const;

  friend bool operator==(const TaskError&, const TaskError&) = default;

 private:
  Variant variant_;
};

}  // namespace vekagent::windows
