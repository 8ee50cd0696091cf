#pragma once

#include <optional>
#include <string>

namespace vekagent {

// The kind of an operating-system error, named as the agent's log and error texts show it.
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

const char* error_kind_name(ErrorKind kind);

// The kind of an errno value of the C library.
ErrorKind error_kind_of_errno(int code);

// An I/O error as the agent reports it. Three shapes:
//  - an OS error code: display "message (os error N)", debug `Os { code: N, kind: K, message: "…" }`
//  - a bare kind: display is the kind's fixed text ("timed out"), debug `Kind(TimedOut)`
//  - a kind with a message of our own: display is the message, debug `Custom { kind: K, error: "…" }`
class OsError {
 public:
  // An errno value of the C library with the library's text for it. The errors of this
  // system's own numbering, with its own texts, come from platform/system_errors.h.
  static OsError from_errno(int code);
  // A code with its kind and message as the system (or the service controller) gives them.
  static OsError with_message(int code, ErrorKind kind, std::string message);
  static OsError from_kind(ErrorKind kind);
  static OsError custom(ErrorKind kind, std::string message);

  std::optional<int> code() const { return code_; }
  ErrorKind kind() const { return kind_; }

  std::string display() const;
  std::string debug() const;

  friend bool operator==(const OsError&, const OsError&) = default;

 private:
  OsError(std::optional<int> code, ErrorKind kind, std::string message)
      : code_(code), kind_(kind), message_(std::move(message)) {}

  std::optional<int> code_;
  ErrorKind kind_;
  std::string message_;  // empty for a bare kind
};

// The fixed text of a kind, as shown for an error that carries nothing else.
const char* error_kind_text(ErrorKind kind);

}  // namespace vekagent
