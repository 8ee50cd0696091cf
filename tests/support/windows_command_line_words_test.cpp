#include "windows_command_line_words.h"

#include <gtest/gtest.h>

namespace vekagent::testing {
namespace {

// The documented examples of how a command line is split, and the program's name, which takes
// no escapes.
TEST(WindowsCommandLineWords, SplitsAsTheSystemDoes) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
      {R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {"p \t a\t\tb ", {"p", "a", "b"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(C:\a\b.exe x)", {R"(C:\a\b.exe)", "x"}},
      {R"("C:\a b\\" x)", {R"(C:\a b\\)", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line_words(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace vekagent::testing
