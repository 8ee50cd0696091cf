#pragma once

#include <optional>
#include <string>
#include <system_error>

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

// An I/O error as the agent reports it. Three shapes:
//  - an OS error code: display "message (os error N)", debug `Os { code: N, kind: K, message: "…" }`
//  - a bare kind: display is the kind's fixed text ("timed out"), debug `Kind(TimedOut)`
//  - a kind with a message of our own: display is the message, debug `Custom { kind: K, error: "…" }`
class OsError {
 public:
  // A code of the system's own numbering: errno's on POSIX, the Windows error codes on Windows.
  static OsError from_code(int code);
  // An errno value of the C library, whatever the system.
  static OsError from_errno(int code);
  static OsError last();  // from errno
  // A standard error code of either kind: the system's, or an errno value.
  static OsError from_error_code(const std::error_code& error);
  static OsError from_kind(ErrorKind kind);
  static OsError custom(ErrorKind kind, std::string message);
  // A code of another numbering than errno's (the service controller's), with its message.
  static OsError foreign_code(int code, ErrorKind kind, std::string message);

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
