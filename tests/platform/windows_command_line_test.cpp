/*
 * Checks how windows_argument turns one argument into text for a Windows command line. With
 * Quote::WhenUnusual a plain value passes unchanged, while an empty value, space, tab, vertical
 * tab or quote brings surrounding quotes. With Quote::Always every value is quoted. Backslashes
 * are doubled only where they stand before a quote or before the closing quote. For example,
 * `a\\"b c` becomes `"a\\\\\"b c"`, and `C:\dir\` becomes `"C:\dir\\"`.
 */
#include "platform/windows_command_line.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vekagent::platform {
namespace {

TEST(WindowsArgument, QuotesWhenUnusualOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"start", "start"},
      {R"(C:\agent\vek.exe)", R"(C:\agent\vek.exe)"},
      {R"(C:\Program Files\vek.exe)", R"("C:\Program Files\vek.exe")"},
      {"", R"("")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(end in\)", R"("end in\\")"},
      {"tab\there", "\"tab\there\""},
      {"vertical\vtab", "\"vertical\vtab\""},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(windows_argument(argument, Quote::WhenUnusual), quoted) << argument;
  }
}

TEST(WindowsArgument, AlwaysQuotedOnRequest) {
  EXPECT_EQ(windows_argument("s1", Quote::Always), R"("s1")");
  EXPECT_EQ(windows_argument("", Quote::Always), R"("")");
  EXPECT_EQ(windows_argument(R"(DOMAIN\bob)", Quote::Always), R"("DOMAIN\bob")");
  EXPECT_EQ(windows_argument(R"(C:\dir\)", Quote::Always), R"("C:\dir\\")");
  EXPECT_EQ(windows_argument(R"(a\"b)", Quote::Always), R"("a\\\"b")");
}

}  // namespace
}  // namespace vekagent::platform
