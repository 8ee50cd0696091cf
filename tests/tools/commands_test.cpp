/*
 * Tests of parse_command, which turns one line of the development broker's script into one
 * alternative of a command variant, or into an error text. Each test goes through the variant with
 * std::get or holds_alternative, so a line that parses to the wrong kind of command fails as a bad
 * access. The first test checks that every option of create reaches its member of the request. The
 * second checks the defaults and the limits of the waits. The third checks the exact message given
 * for each kind of bad line.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vekagent::devbroker {
namespace {

TEST(DevBrokerCommands, CreateTakesTheOptionalMembers) {
  // Quotes keep the space in "bob smith" and the escaped quotes in the name, and autorun-args
  // holds an empty item between two commas; each must land unchanged in its field.
  auto command = parse_command(
      R"(create s1 "bob smith" type=CONSOLE name="My \"big\" desk" storage-root=/data init-file=init.sh )"
      R"(init-script-path=old.sh autorun-file=run.ps1 autorun-args=a,,b max-clients=-1 gl=off permissions=/p)");
  ASSERT_TRUE(command) << command.error();
  const auto& create = std::get<SendCreate>(*command);
  const broker::CreateSessionRequest& request = create.request;
  EXPECT_EQ(request.session_id, "s1");
  EXPECT_EQ(request.user, "bob smith");
  EXPECT_EQ(request.type, "CONSOLE");
  EXPECT_EQ(request.name, "My \"big\" desk");
  EXPECT_EQ(request.storage_root, "/data");
  EXPECT_EQ(request.init_file, "init.sh");
  EXPECT_EQ(request.init_script_path, "old.sh");
  EXPECT_EQ(request.autorun_file, "run.ps1");
  // "a,,b" is split at every comma, so the empty middle item is kept rather than dropped.
  EXPECT_EQ(request.autorun_file_arguments, (std::vector<std::string>{"a", "", "b"}));
  // max-clients takes a negative whole number as well as a positive one.
  EXPECT_EQ(request.max_concurrent_client, -1);
  EXPECT_EQ(request.vek_gl_enabled, false);
  EXPECT_EQ(create.permissions_file, "/p");
  // Parsing sets no request id.
  EXPECT_FALSE(request.request_id);
}

TEST(DevBrokerCommands, DefaultsAndWaits) {
  // Only the two required arguments: the type falls back to VIRTUAL and the optional members stay
  // empty.
  const auto create = std::get<SendCreate>(*parse_command("create s1 bob"));
  EXPECT_EQ(create.request.type, "VIRTUAL");
  EXPECT_FALSE(create.request.name);
  EXPECT_FALSE(create.request.vek_gl_enabled);
  EXPECT_FALSE(create.permissions_file);

  // With no options, a screenshot asks for at most 1280×800 in png.
  const auto screenshot = std::get<SendScreenshot>(*parse_command("screenshot s1")).request;
  EXPECT_EQ(screenshot.max_width, 1280);
  EXPECT_EQ(screenshot.max_height, 800);
  EXPECT_EQ(screenshot.format, "png");

  EXPECT_EQ(std::get<WaitConnected>(*parse_command("wait-connected")).limit, std::chrono::seconds(30));
  // Leading spaces are skipped, and timeout= replaces the 30 s that wait-connected shows as the
  // default.
  EXPECT_EQ(std::get<WaitReport>(*parse_command("  wait-report timeout=5")).limit, std::chrono::seconds(5));
  const auto expected = std::get<ExpectResponse>(*parse_command("expect-response failure VEK_CLI_ERROR timeout=9"));
  EXPECT_FALSE(expected.success);
  EXPECT_EQ(expected.error_type, "VEK_CLI_ERROR");
  EXPECT_EQ(expected.limit, std::chrono::seconds(9));
  const auto garbage = std::get<SendGarbage>(*parse_command("garbage 10000"));
  EXPECT_EQ(garbage.count, 10000);
  // Without largest=, garbage frames are capped at 65536 bytes.
  EXPECT_EQ(garbage.largest, 65536u);
  EXPECT_EQ(std::get<SendGarbage>(*parse_command("garbage 1 largest=1048576")).largest, 1048576u);
  EXPECT_TRUE(std::holds_alternative<Silence>(*parse_command("silence")));
  // Comments and blank lines parse to Nothing rather than to an error.
  EXPECT_TRUE(std::holds_alternative<Nothing>(*parse_command("# a comment")));
  EXPECT_TRUE(std::holds_alternative<Nothing>(*parse_command("   ")));
}

TEST(DevBrokerCommands, RefusesWhatIsNotACommand) {
  struct Case {
    const char* line;
    const char* error;
  };
  // Each refused line with the exact message it must give: an unknown command, wrong argument
  // counts, unknown or repeated options, an argument after the options, bad numbers, an unclosed
  // quote and values out of range.
  const Case cases[] = {
      {"launch s1", "unknown command 'launch'; type help"},
      {"create s1", "create takes 2 arguments; see help"},
      {"close", "close takes 1 argument; see help"},
      {"create s1 bob colour=red", "create has no option 'colour'; see help"},
      {"create s1 bob name=a name=b", "option 'name' is given twice"},
      {"create s1 name=a bob", "'bob' stands after the options"},
      {"create s1 bob max-clients=2x", "max-clients=2x is not a whole number"},
      {"create s1 bob gl=yes", "gl takes on or off"},
      {"create s1 \"bob", "a double quote is not closed"},
      {"wait-report timeout=0", "timeout must be at least 1 second"},
      {"expect-response maybe", "expect-response takes success or failure"},
      {"expect-response success OTHER", "an error type goes with failure only"},
      {"help me", "help takes 0 arguments; see help"},
      {"silence now", "silence takes 0 arguments; see help"},
      {"garbage 0", "garbage takes a count from 1 to 1000000"},
      {"garbage many", "garbage takes a count from 1 to 1000000"},
      {"garbage 5 largest=8", "largest takes 16 to 67108864 bytes"},
  };
  // The line is streamed with each failure, so the case that failed can be told apart from the
  // others.
  for (const Case& refused : cases) {
    const auto command = parse_command(refused.line);
    ASSERT_FALSE(command) << refused.line;
    EXPECT_EQ(command.error(), refused.error) << refused.line;
  }
}

}  // namespace
}  // namespace vekagent::devbroker
