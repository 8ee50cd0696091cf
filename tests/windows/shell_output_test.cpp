/*
 * Checks how check_shell_output turns a finished command's output into a result and which log
 * lines it writes. On exit 0 it returns stdout as text and drops stderr. On any other exit it
 * returns a RuntimeError holding stderr and drops stdout. Valid UTF-8 passes through byte for
 * byte, including a UTF-8 mark. Other bytes produce a trace line naming the UTF-8 failure, then
 * are decoded as console output. Each case captures the log around a single call.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "windows/log_target.h"
#include "windows/shell.h"

namespace vekagent::windows {
namespace {

using testing::LogCapture;
using Level = log::Level;


// One case: the finished output to judge, the result expected from it, and every captured log line
// in order.
struct Judged {
  std::string name;
  command::Output output;
  Result<std::string, TaskError> result;
  std::vector<LogCapture::Line> log;
};
void PrintTo(const Judged& j, std::ostream* out) { *out << j.name; }

// Builds an Output as if the process ended normally with the given code.
command::Output exited(uint32_t code, std::string out, std::string err) {
  return {platform::ExitStatus::exited(code), std::move(out), std::move(err)};
}

// The error expected for a failed command: stderr only, wrapped as a RuntimeError.
Result<std::string, TaskError> failed(std::string stderr_text) {
  return unexpected(TaskError(TaskError::RuntimeError{std::move(stderr_text)}));
}

// The command whose debug form appears in failure log lines; its program and arguments must match
// kNslookupDebug exactly.
command::Command nslookup() {
  auto command = command::Command::system_program("cmd");
  command.arg("/C").arg("nslookup 10.0.0.5");
  return command;
}
// The command's debug rendering, including kill_on_drop true, as embedded in the Debug line a
// failed command writes.
const std::string kNslookupDebug =
    R"(Command { program: "cmd", cmd: Command { std: "cmd" "/C" "nslookup 10.0.0.5", kill_on_drop: true } })";

class CheckShellOutput : public ::testing::TestWithParam<Judged> {};

TEST_P(CheckShellOutput, TakesOneStreamAsTextAndLogsIt) {
  // Created before the call so that it collects every line the call logs.
  LogCapture capture;
  EXPECT_EQ(check_shell_output(nslookup(), GetParam().output), GetParam().result);
  EXPECT_EQ(capture.lines(), GetParam().log);
}

// In SuccessUtf16, byte 0 (0xFF) already breaks UTF-8, so index 0 is reported and the mark picks
// UTF-16. In SuccessUtf8MarkThenInvalid, the bytes are mark, o, k, then a lone lead byte at index
// 5; the decoded text drops the mark and ends in U+FFFD. FailureLegacyStderr expects only the
// trace line and no Debug "exited with error" line.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckShellOutput,
    ::testing::Values(
        Judged{"SuccessDropsStderr", exited(0, "Name: host\r\n", "warning"), "Name: host\r\n",
               {{Level::Trace, kLogTarget, "raw_output: Name: host\r\n"}}},
        Judged{"SuccessEmpty", exited(0, "", ""), "", {{Level::Trace, kLogTarget, "raw_output: "}}},
        Judged{"SuccessKeepsUtf8Mark", exited(0, "\xEF\xBB\xBFok", ""), "\xEF\xBB\xBFok",
               {{Level::Trace, kLogTarget, "raw_output: \xEF\xBB\xBFok"}}},
        Judged{"SuccessUtf16", exited(0, std::string("\xFF\xFEo\0k\0", 6), ""), "ok",
               {{Level::Trace, kLogTarget, "Failed to parse stdout to utf8: invalid utf-8 sequence of 1 bytes from index 0"}}},
        Judged{"SuccessUtf8MarkThenInvalid", exited(0, "\xEF\xBB\xBFok\xC3", ""), "ok\xEF\xBF\xBD",
               {{Level::Trace, kLogTarget, "Failed to parse stdout to utf8: incomplete utf-8 byte sequence from index 5"}}},
        Judged{"FailureOnlyStderr", exited(1, "", "*** can't find server\r\n"), failed("*** can't find server\r\n"),
               {{Level::Debug, kLogTarget, "Command " + kNslookupDebug + " exited with error: *** can't find server\r\n"}}},
        Judged{"FailureDropsStdout", exited(2, "Server: x\r\n", ""), failed(""),
               {{Level::Debug, kLogTarget, "Command " + kNslookupDebug + " exited with error: "}}},
        Judged{"FailureLegacyStderr", exited(1, "", "Acc\xE8s refus\xE9. Le fichier sp\xE9" "cifi\xE9 est introuvable.\r\n"),
               failed("Accès refusé. Le fichier spécifié est introuvable.\r\n"),
               {{Level::Trace, kLogTarget, "Failed to parse stderr to utf8: invalid utf-8 sequence of 1 bytes from index 3"}}}));

}  // namespace
}  // namespace vekagent::windows
