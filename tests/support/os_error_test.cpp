#include "base/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vekagent {
namespace {

TEST(OsError, ShowsCodeKindAndSystemMessage) {
  const auto error = OsError::from_code(ENOENT);
  EXPECT_EQ(error.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(error.debug(), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(OsError::from_code(EACCES).kind(), ErrorKind::PermissionDenied);
}

TEST(OsError, KindOnlyAndCustomForms) {
  EXPECT_EQ(OsError::from_kind(ErrorKind::TimedOut).display(), "timed out");
  EXPECT_EQ(OsError::from_kind(ErrorKind::TimedOut).debug(), "Kind(TimedOut)");
  const auto custom = OsError::custom(ErrorKind::Other, "background task failed");
  EXPECT_EQ(custom.display(), "background task failed");
  EXPECT_EQ(custom.debug(), R"(Custom { kind: Other, error: "background task failed" })");
}

}  // namespace
}  // namespace vekagent
