/*
 * Classifies and prints operating-system errors. error_kind_of_errno folds errno values into the
 * portable ErrorKind set, and error_kind_name and error_kind_text give each kind its identifier
 * and its phrase. The OsError factories differ only in whether an OS code and a message are kept.
 * display and debug pick their form from that: a code first, then a non-empty message, then the
 * kind alone.
 */
#include "base/os_error.h"

#include <cerrno>

#include <boost/system/error_code.hpp>
#include <fmt/format.h>

#include "base/debug.h"

namespace vekagent {

// Some codes share a kind: EACCES and EPERM both map to PermissionDenied, and ENOSYS and
// EOPNOTSUPP both map to Unsupported. Any code not listed becomes Other. InvalidData, WriteZero
// and UnexpectedEof are never produced here; they come only from kinds passed in directly.
ErrorKind error_kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EAGAIN: return ErrorKind::WouldBlock;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return ErrorKind::Unsupported;
    case ENOMEM: return ErrorKind::OutOfMemory;
    default: return ErrorKind::Other;
  }
}

// The enumerator's own spelling, used in debug forms. The return after the switch covers a value
// outside the enumerators.
const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionRefused: return "ConnectionRefused";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::ConnectionAborted: return "ConnectionAborted";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::AddrInUse: return "AddrInUse";
    case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::OutOfMemory: return "OutOfMemory";
    case ErrorKind::Other: return "Other";
  }
  return "Other";
}

// The phrase that display falls back to when an error carries neither a code nor a message.
const char* error_kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "entity not found";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::ConnectionRefused: return "connection refused";
    case ErrorKind::ConnectionReset: return "connection reset";
    case ErrorKind::ConnectionAborted: return "connection aborted";
    case ErrorKind::NotConnected: return "not connected";
    case ErrorKind::AddrInUse: return "address in use";
    case ErrorKind::AddrNotAvailable: return "address not available";
    case ErrorKind::BrokenPipe: return "broken pipe";
    case ErrorKind::AlreadyExists: return "entity already exists";
    case ErrorKind::WouldBlock: return "operation would block";
    case ErrorKind::InvalidInput: return "invalid input parameter";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::TimedOut: return "timed out";
    case ErrorKind::WriteZero: return "write zero";
    case ErrorKind::Interrupted: return "operation interrupted";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::UnexpectedEof: return "unexpected end of file";
    case ErrorKind::OutOfMemory: return "out of memory";
    case ErrorKind::Other: return "other error";
  }
  return "other error";
}

OsError OsError::from_errno(int code) {
  // The message is the generic errno category's text, so from_errno(ENOENT) keeps the code, the
  // kind NotFound and the system's wording.
  return OsError(code, error_kind_of_errno(code), boost::system::generic_category().message(code));
}

OsError OsError::with_message(int code, ErrorKind kind, std::string message) {
  return OsError(code, kind, std::move(message));
}

OsError OsError::from_kind(ErrorKind kind) { return OsError(std::nullopt, kind, {}); }

OsError OsError::custom(ErrorKind kind, std::string message) {
  return OsError(std::nullopt, kind, std::move(message));
}

// For example, code N with message M displays as "M (os error N)", from_kind(TimedOut) displays as
// "timed out", and custom(Other, "x") displays as "x".
std::string OsError::display() const {
  if (code_) return fmt::format("{} (os error {})", message_, *code_);
  if (message_.empty()) return error_kind_text(kind_);
  return message_;
}

// There is one shape per case: Os { code, kind, message } when a code is kept, Kind(Name) for a
// bare kind, and Custom { kind, error } for a message without a code.
std::string OsError::debug() const {
  if (code_) {
    return DebugRecord("Os")
        .field("code", std::to_string(*code_))
        .field("kind", error_kind_name(kind_))
        .field("message", debug_str(message_))
        .finish();
  }
  // Reached by from_kind, and also by custom with an empty message; both print as Kind(Name).
  if (message_.empty()) return debug_tuple("Kind", error_kind_name(kind_));
  return DebugRecord("Custom").field("kind", error_kind_name(kind_)).field("error", debug_str(message_)).finish();
}

}  // namespace vekagent
