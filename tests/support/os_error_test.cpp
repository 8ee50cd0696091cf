/*
 * Checks the text OsError gives in its code, kind-only and custom forms through display() and
 * debug(), and the kinds from_errno picks for ENOENT and EACCES.
 */
#include "base/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vekagent {
namespace {

TEST(OsError, CodeFormShowsCodeKindAndMessage) {
  const auto error = OsError::with_message(5, ErrorKind::PermissionDenied, "Access is denied.");
  EXPECT_EQ(error.display(), "Access is denied. (os error 5)");
  EXPECT_EQ(error.debug(), R"(Os { code: 5, kind: PermissionDenied, message: "Access is denied." })");
  EXPECT_EQ(OsError::from_errno(ENOENT).kind(), ErrorKind::NotFound);
  EXPECT_EQ(OsError::from_errno(EACCES).kind(), ErrorKind::PermissionDenied);
}

// A kind-only error displays its kind's own text, while a custom error displays only its message.
TEST(OsError, KindOnlyAndCustomForms) {
  EXPECT_EQ(OsError::from_kind(ErrorKind::TimedOut).display(), "timed out");
  EXPECT_EQ(OsError::from_kind(ErrorKind::TimedOut).debug(), "Kind(TimedOut)");
  const auto custom = OsError::custom(ErrorKind::Other, "background task failed");
  EXPECT_EQ(custom.display(), "background task failed");
  EXPECT_EQ(custom.debug(), R"(Custom { kind: Other, error: "background task failed" })");
}

}  // namespace
}  // namespace vekagent
