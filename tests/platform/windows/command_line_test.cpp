// The process's words from its UTF-16 command line: the same as the C library's for the words a
// test run is given, the program's name left out.

#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace vekagent::platform {
namespace {

TEST(CommandLineArguments, AreTheWordsAfterTheProgramName) {
  const std::vector<std::string> words = ::testing::internal::GetArgvs();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(command_line_arguments(0, nullptr), std::vector<std::string>(words.begin() + 1, words.end()));
}

}  // namespace
}  // namespace vekagent::platform
