/*
 * Checks how Command renders itself: the Windows command line built from the program and its
 * arguments, and the debug texts of a Command and an Output. The quoting cases follow the usual
 * Windows argument convention. An argument is quoted only when it is empty or holds a space or
 * tab, inner quotes are escaped, and backslashes are doubled only where a quote follows them.
 */
#include "command/command.h"

#include <gtest/gtest.h>

namespace vekagent::command {
namespace {

// One quoting case: the arguments added in order and the full command line expected.
struct Quoting {
  std::string name;
  std::vector<std::string> arguments;
  std::string command_line;
};
void PrintTo(const Quoting& q, std::ostream* out) { *out << q.name; }

class WindowsCommandLine : public ::testing::TestWithParam<Quoting> {};

TEST_P(WindowsCommandLine, QuotesOnlyWhatTheConventionNeeds) {
  Command command("C:\\Program Files\\vek.exe");
  for (const std::string& argument : GetParam().arguments) command.arg(argument);
  EXPECT_EQ(command.command_line(), GetParam().command_line);
}

// In BackslashesBeforeQuote, two backslashes before a quote become four plus an escaped quote. In
// TrailingBackslashesQuoted, trailing backslashes are doubled because the closing quote follows
// them. An unquoted trailing backslash stays single.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsCommandLine,
    ::testing::Values(
        Quoting{"NoArguments", {}, R"("C:\Program Files\vek.exe")"},
        Quoting{"PlainWords", {"list-sessions", "--json"}, R"("C:\Program Files\vek.exe" list-sessions --json)"},
        Quoting{"Empty", {""}, R"("C:\Program Files\vek.exe" "")"},
        Quoting{"SpaceAndTab", {"a b", "c\td"}, "\"C:\\Program Files\\vek.exe\" \"a b\" \"c\td\""},
        Quoting{"InnerQuote", {R"(say "hi")"}, R"("C:\Program Files\vek.exe" "say \"hi\"")"},
        Quoting{"BackslashesBeforeQuote", {R"(a\\"b)"}, R"("C:\Program Files\vek.exe" a\\\\\"b)"},
        Quoting{"BackslashesInside", {R"(C:\dir\file)"}, R"("C:\Program Files\vek.exe" C:\dir\file)"},
        Quoting{"TrailingBackslashUnquoted", {R"(C:\dir\)"}, R"("C:\Program Files\vek.exe" C:\dir\)"},
        Quoting{"TrailingBackslashesQuoted", {R"(C:\my dir\\)"}, R"("C:\Program Files\vek.exe" "C:\my dir\\\\")"}));

TEST(CommandDebug, ShowsTheProgramAndTheProcessAsStarted) {
  Command command("/opt/tolv/vek/server/bin/vek");
  // The last argument holds an apostrophe, quotes and a newline, to show how each is escaped.
  command.arg("describe-session").arg("--json").arg("it's \"s1\"\n");
  // process_debug quotes the program and each argument, escaping inner quotes and the newline but
  // not the apostrophe. debug() wraps that text under the program path.
  EXPECT_EQ(command.process_debug(),
            R"(Command { std: "/opt/tolv/vek/server/bin/vek" "describe-session" "--json" "it's \"s1\"\n", )"
            R"(kill_on_drop: true })");
  EXPECT_EQ(command.debug(),
            R"(Command { program: "/opt/tolv/vek/server/bin/vek", cmd: Command { std: )"
            R"("/opt/tolv/vek/server/bin/vek" "describe-session" "--json" "it's \"s1\"\n", kill_on_drop: true } })");
}

// A stream is shown as text when it is valid UTF-8 and otherwise as a list of byte values. The
// exit code prints unsigned, and a signal shows as Signal(n).
TEST(OutputDebug, TextWhenUtf8ElseByteValues) {
  using platform::ExitStatus;
  EXPECT_EQ((Output{ExitStatus::exited(0), "", ""}).debug(),
            R"(Output { status: ExitStatus(ExitStatus(0)), stdout: "", stderr: "" })");
  EXPECT_EQ((Output{ExitStatus::exited(1), "", "denied\n"}).debug(),
            R"(Output { status: ExitStatus(ExitStatus(1)), stdout: "", stderr: "denied\n" })");
  EXPECT_EQ((Output{ExitStatus::exited(4294967295u), "h\xFF", "\xC3"}).debug(),
            R"(Output { status: ExitStatus(ExitStatus(4294967295)), stdout: [104, 255], stderr: [195] })");
  EXPECT_EQ((Output{ExitStatus::killed_by(9), "", ""}).debug(),
            R"(Output { status: ExitStatus(Signal(9)), stdout: "", stderr: "" })");
}

}  // namespace
}  // namespace vekagent::command
