/*
 * Tests how scheduled tasks are registered and deleted through schtasks.exe. A FakePrograms
 * instance records each call's arguments and replays scripted answers, so no real scheduler runs.
 * Creation runs synchronously through run_coroutine. Tests inspect the exact argument list,
 * including the /TR command text, which must survive Windows argument splitting and name the very
 * file that was checked. Refused values must stop before any process starts. Deletion must never
 * fail, and its outcome shows only in log lines at the tasks' target.
 */
#include "windows/tasks.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_programs.h"
#include "log_capture.h"
#include "run_coroutine.h"
#include "windows_command_line_words.h"
#include "windows/log_target.h"
#include "windows/shell.h"

namespace vekagent::windows {
namespace {

using testing::FakePrograms;
using testing::LogCapture;
using testing::run_coroutine;
using Level = log::Level;
using Arguments = std::vector<std::string>;
using ::testing::IsEmpty;

// The scripts' folder in the system's own form, and as the task's command names a script in it,
// its backslashes escaped.
#ifdef _WIN32
const std::filesystem::path kScripts = R"(C:\tolv agent\scripts)";
// On Windows the command text carries each path separator doubled. The folder ends with a
// separator so the script name can be appended directly.
constexpr std::string_view kScriptsInCommand = R"(C:\\tolv agent\\scripts\\)";
#else
// On POSIX builds the separators need no escaping, so both forms are the same path.
const std::filesystem::path kScripts = "/opt/tolv agent/scripts";
constexpr std::string_view kScriptsInCommand = "/opt/tolv agent/scripts/";
#endif

// The task's command: PowerShell running one of the scripts with the arguments.
std::string script_command(std::string_view script, std::string_view arguments) {
  // For example, cleanup.ps1 becomes powershell -WindowStyle Hidden -File "<folder>cleanup.ps1"
  // followed by the arguments. The quotes keep the space in the folder name inside one word.
  return fmt::format(R"(powershell -WindowStyle Hidden -File "{}{}" {})", kScriptsInCommand, script, arguments);
}

// Runs the creation coroutine to completion and returns its result, so tests can treat it as a
// plain call.
Result<void, TaskError> create(std::string session_id, std::string owner, std::optional<std::string> command,
                               TaskKind kind) {
  return run_coroutine(create_scheduled_task(kScripts, std::move(session_id), std::move(owner), std::move(command), kind));
}

// Wraps the deletion in an awaitable<bool> so run_coroutine has a value to hand back. The
// deletion's own outcome is judged only through the fake's calls and the captured log.
void delete_task(TaskKind kind) {
  run_coroutine([](TaskKind deleted) -> boost::asio::awaitable<bool> {
    co_await delete_scheduled_task(deleted);
    co_return true;
  }(kind));
}

// Both members are per test, so every test starts with no recorded calls, no scripted answers and
// an empty log.
class ScheduledTasks : public ::testing::Test {
 protected:
  FakePrograms fakes_;
  LogCapture log_;
};

// arguments is the entire expected argument list of the single schtasks.exe call.
struct Registered {
  std::string name;
  std::string session_id;
  std::string owner;
  std::optional<std::string> command;
  TaskKind kind;
  Arguments arguments;  // of schtasks.exe
};
void PrintTo(const Registered& r, std::ostream* out) { *out << r.name; }

// Combines the fixture with a parameter so each registration case gets fresh fakes.
class Registering : public ScheduledTasks, public ::testing::WithParamInterface<Registered> {};

// Exactly one schtasks.exe call is expected, with exactly these arguments.
TEST_P(Registering, RunsTheTaskSchedulerWithTheTasksCommandText) {
  const Registered& r = GetParam();
  EXPECT_TRUE(create(r.session_id, r.owner, r.command, r.kind));
  EXPECT_EQ(fakes_.calls("schtasks.exe"), std::vector<Arguments>{r.arguments});
}

// Cleanup runs as SYSTEM, takes session and owner, and ignores any command. Autorun runs as the
// owner with /IT and passes session and command. A backslash is doubled only when it ends a quoted
// value ("my session\\") or sits in the command path; the owner's inner backslash stays single.
// The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Tasks, Registering,
    ::testing::Values(
        Registered{"Cleanup", "s1", "bob", std::nullopt, TaskKind::Cleanup,
                   {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Cleanup", "/TR",
                    script_command("cleanup.ps1", R"(-session "s1" -owner "bob")"),
                    "/RU", "SYSTEM", "/F"}},
        Registered{"CleanupIgnoresACommand", "s1", "bob", "/srv/autorun/run.ps1", TaskKind::Cleanup,
                   {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Cleanup", "/TR",
                    script_command("cleanup.ps1", R"(-session "s1" -owner "bob")"),
                    "/RU", "SYSTEM", "/F"}},
        Registered{"Autorun", "s1", "bob", "/srv/autorun/run.ps1", TaskKind::Autorun,
                   {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Autorun", "/TR",
                    script_command("autorun.ps1", R"(-session "s1" -command "/srv/autorun/run.ps1")"),
                    "/RU", "bob", "/IT", "/F"}},
        // Each value stays one argument of the script, with its backslashes as the script
        // will receive them; the command is a path in its escaped form.
        Registered{"ValuesWithSpacesAndBackslashes", "my session\\", "DOMAIN\\bob smith", std::nullopt,
                   TaskKind::Cleanup,
                   {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Cleanup", "/TR",
                    script_command("cleanup.ps1", R"(-session "my session\\" -owner "DOMAIN\bob smith")"),
                    "/RU", "SYSTEM", "/F"}},
        Registered{"AutorunPathWithBackslashAndQuote", "s1", "DOMAIN\\bob", "C:\\autorun\\it's.ps1", TaskKind::Autorun,
                   {"/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Autorun", "/TR",
                    script_command("autorun.ps1", R"(-session "s1" -command "C:\\autorun\\it's.ps1")"),
                    "/RU", "DOMAIN\\bob", "/IT", "/F"}}),
    [](const auto& test) { return test.param.name; });

// The task's text as Windows splits it into PowerShell's arguments: the script's -command names the
// very file that was checked. The text doubles each backslash, which Windows reads as one
// separator.
TEST_F(ScheduledTasks, TheAutorunTaskRunsTheFileThatWasChecked) {
  // Collapses each pair of backslashes into one. The search resumes just past the kept backslash,
  // so four backslashes become two and "C:\\autorun" becomes "C:\autorun".
  const auto read_as_windows_does = [](std::string word) {
    for (size_t at = word.find(R"(\\)"); at != std::string::npos; at = word.find(R"(\\)", at + 1)) word.erase(at, 1);
    return word;
  };
  // Names with a quote, spaces, PowerShell-looking $ and $( ), and non-ASCII UTF-8, each of which
  // must reach -command unchanged.
  const std::string files[] = {
      R"(C:\autorun\it's.ps1)",
      R"(C:\autorun\..'x.ps1)",
      R"(C:\autorun\my files\run it.ps1)",
      R"(C:\autorun\$env:TEMP $(x).ps1)",
      "C:\\autorun\\J\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC.ps1",
  };
  // Calls accumulate across iterations, so back() is the registration just made.
  for (const std::string& file : files) {
    ASSERT_TRUE(create("s1", "bob", file, TaskKind::Autorun)) << file;
    const std::vector<Arguments> calls = fakes_.calls("schtasks.exe");
    ASSERT_FALSE(calls.empty());
    const Arguments& call = calls.back();
    // The arguments run /Create /SC ONLOGON /TN name /TR, so index 5 must be /TR and index 6 is
    // its command text.
    ASSERT_GT(call.size(), 6U);
    ASSERT_EQ(call[5], "/TR");
    std::vector<std::string> words;
    for (const std::string& word : testing::windows_command_line_words(call[6])) {
      words.push_back(read_as_windows_does(word));
    }
    // The script appears in the system's own path form, and the command word equals the original
    // file byte for byte.
    EXPECT_EQ(words, (Arguments{"powershell", "-WindowStyle", "Hidden", "-File", (kScripts / "autorun.ps1").string(),
                                "-session", "s1", "-command", file}));
  }
}

// error is the exact TaskError that create must return for this input.
struct Refusal {
  std::string name;
  std::string session_id;
  std::string owner;
  std::optional<std::string> command;
  TaskKind kind;
  TaskError error;
};
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class Refusing : public ScheduledTasks, public ::testing::WithParamInterface<Refusal> {};

// A refused value must produce its error and leave schtasks.exe uncalled.
TEST_P(Refusing, StartsNoProcess) {
  const Refusal& r = GetParam();
  EXPECT_EQ(create(r.session_id, r.owner, r.command, r.kind), unexpected(r.error));
  EXPECT_THAT(fakes_.calls("schtasks.exe"), IsEmpty());
}

// The message names which value was refused, so each case shows which check fired.
const TaskError kInvalidSessionId(TaskError::InvalidArgument{"Invalid session ID"});
const TaskError kInvalidUser(TaskError::InvalidArgument{"Invalid user"});
const TaskError kInvalidCommand(TaskError::InvalidArgument{"Invalid command"});

// The dashes that PowerShell reads as a parameter's, besides "-".
const std::string kEnDash = "\xE2\x80\x93";
const std::string kEmDash = "\xE2\x80\x94";
const std::string kHorizontalBar = "\xE2\x80\x95";

// When several values are bad, the session ID is checked before the owner and the owner before the
// command, as SessionIdBeforeOwner and OwnerBeforeCommand show. Autorun without a command fails
// with CreateMissingCommand. A command is also refused for a tab, a C1 control, invalid UTF-8 or
// an encoded surrogate, not only for quotes and percent signs.
std::vector<Refusal> refusals() {
  std::vector<Refusal> cases{
      Refusal{"AutorunWithoutCommand", "s1", "bob", std::nullopt, TaskKind::Autorun,
              TaskError(TaskError::CreateMissingCommand{})},
      Refusal{"SessionIdWithQuote", "s1\" -owner \"root", "bob", std::nullopt, TaskKind::Cleanup, kInvalidSessionId},
      Refusal{"SessionIdWithPercent", "%PATH%", "bob", "/srv/run.ps1", TaskKind::Autorun, kInvalidSessionId},
      Refusal{"OwnerWithPercent", "s1", "%USERNAME%", std::nullopt, TaskKind::Cleanup, kInvalidUser},
      Refusal{"AutorunOwnerWithQuote", "s1", "bob\"", "/srv/run.ps1", TaskKind::Autorun, kInvalidUser},
      Refusal{"SessionIdBeforeOwner", "\"", "%", std::nullopt, TaskKind::Cleanup, kInvalidSessionId},
      Refusal{"SessionIdAsASwitch", "-s1", "bob", std::nullopt, TaskKind::Cleanup, kInvalidSessionId},
      Refusal{"SessionIdAfterAnEnDash", kEnDash + "s1", "bob", std::nullopt, TaskKind::Cleanup, kInvalidSessionId},
      Refusal{"OwnerAfterAnEmDash", "s1", kEmDash + "bob", "C:\\run.ps1", TaskKind::Autorun, kInvalidUser},
      Refusal{"OwnerAfterAHorizontalBar", "s1", kHorizontalBar + "bob", std::nullopt, TaskKind::Cleanup, kInvalidUser},
      // The task would run another file than the one that was checked, or none.
      Refusal{"CommandWithPercent", "s1", "bob", "C:\\autorun\\%TEMP%\\x.ps1", TaskKind::Autorun, kInvalidCommand},
      Refusal{"CommandWithQuote", "s1", "bob", "C:\\autorun\\a\"b.ps1", TaskKind::Autorun, kInvalidCommand},
      Refusal{"CommandWithTab", "s1", "bob", "C:\\autorun\\a\tb.ps1", TaskKind::Autorun, kInvalidCommand},
      Refusal{"CommandWithC1Control", "s1", "bob", "C:\\autorun\\a\xC2\x85" "b.ps1", TaskKind::Autorun,
              kInvalidCommand},
      Refusal{"CommandNotUtf8", "s1", "bob", "C:\\autorun\\a\xFF" "b.ps1", TaskKind::Autorun, kInvalidCommand},
      Refusal{"CommandWithEncodedSurrogate", "s1", "bob", "C:\\autorun\\a\xED\xA0\x80" "b.ps1", TaskKind::Autorun,
              kInvalidCommand},
      Refusal{"OwnerBeforeCommand", "s1", "%", "%", TaskKind::Autorun, kInvalidUser},
  };
#ifdef _WIN32
  // The task scheduler takes a leading "/" for a switch too.
  cases.push_back(Refusal{"SessionIdAsASlashSwitch", "/s1", "bob", std::nullopt, TaskKind::Cleanup, kInvalidSessionId});
  cases.push_back(Refusal{"OwnerAsASlashSwitch", "s1", "/F", "C:\\run.ps1", TaskKind::Autorun, kInvalidUser});
#endif
  // The cases are built at run time so that platform-only refusals can be appended.
  return cases;
}

// Instance names come from each case's name, so refusals are reported by name.
INSTANTIATE_TEST_SUITE_P(Values, Refusing, ::testing::ValuesIn(refusals()), [](const auto& test) { return test.param.name; });

// usable_task_value refuses a value that starts with any of the given switch characters or with an
// en dash, em dash or horizontal bar, and a value containing a quote or percent sign anywhere.
// Dashes and slashes inside a value are allowed, and the empty string counts as usable.
TEST(UsableTaskValue, NoSwitchCharacterOrDashFirstAndNoQuoteOrPercentAnywhere) {
  struct Case {
    std::string value;
    bool usable_on_posix;    // switch characters "-"
    bool usable_on_windows;  // switch characters "-/"
  };
  const Case cases[] = {
      {"s1", true, true},
      {"DOMAIN\\bob smith", true, true},
      {"", true, true},
      {"s-1/x", true, true},
      {"/s1", true, false},
      {"/", true, false},
      {"-s1", false, false},
      {"s\"1", false, false},
      {"100%", false, false},
      {kEnDash + "s1", false, false},
      {kEmDash, false, false},
      {kHorizontalBar + "bob", false, false},
      {"s" + kEnDash + kEmDash + kHorizontalBar, true, true},
      {"\xE2\x80\x92s1", true, true},  // a figure dash is no parameter's dash
  };
  // Both switch sets are tried on every build, so the POSIX and Windows rules are checked whatever
  // the host.
  for (const Case& c : cases) {
    EXPECT_EQ(usable_task_value(c.value, "-"), c.usable_on_posix) << c.value;
    EXPECT_EQ(usable_task_value(c.value, "-/"), c.usable_on_windows) << c.value;
  }
}

// A nonzero exit makes the error carry stderr alone; the "partial" stdout is dropped.
TEST_F(ScheduledTasks, AFailedRegistrationCarriesTheToolsErrorText) {
  fakes_.answer("schtasks.exe", {{.args = {"/Create"}, .out = "partial", .err = "ERROR: Access is denied.\r\n", .exit = 1}});
  EXPECT_EQ(create("s1", "bob", std::nullopt, TaskKind::Cleanup),
            unexpected(TaskError(TaskError::RuntimeError{"ERROR: Access is denied.\r\n"})));
}

// A successful registration's printed text does not turn the result into an error.
TEST_F(ScheduledTasks, WhateverASuccessfulRegistrationPrintsIsDropped) {
  fakes_.answer("schtasks.exe", {{.out = "SUCCESS: The scheduled task \"VEKSM_Cleanup\" has successfully been created."}});
  EXPECT_TRUE(create("s1", "bob", std::nullopt, TaskKind::Cleanup));
}

// A missing answer leaves the fake's default reply in place.
struct Deletion {
  std::string name;
  std::optional<testing::FakeAnswer> answer;
  std::vector<LogCapture::Line> log;  // of the tasks' target at DEBUG and above, the runner's own left out
};
void PrintTo(const Deletion& d, std::ostream* out) { *out << d.name; }

class Deleting : public ScheduledTasks, public ::testing::WithParamInterface<Deletion> {};

// Keeps only lines at the tasks' target that are Debug or more severe, with Warn comparing below
// Debug. Lines starting "Command " come from the command runner and are excluded, so only the
// deletion's own outcome messages are compared.
TEST_P(Deleting, NeverFailsAndLogsByOutcome) {
  if (GetParam().answer) fakes_.answer("schtasks.exe", {*GetParam().answer});
  delete_task(TaskKind::Autorun);
  EXPECT_EQ(fakes_.calls("schtasks.exe"), (std::vector<Arguments>{{"/Delete", "/TN", "VEKSM_Autorun", "/F"}}));
  std::vector<LogCapture::Line> lines;
  for (const auto& line : log_.lines()) {
    const bool runners_own = line.message.starts_with("Command ");
    if (line.target == kLogTarget && line.level <= Level::Debug && !runners_own) lines.push_back(line);
  }
  EXPECT_EQ(lines, GetParam().log);
}

// Success logs one Debug line. The exact "ERROR: The system cannot find the file specified." with
// CRLF logs nothing at Debug or above. Other wording, including that phrase in lower case without
// the "ERROR: " prefix, logs a Warn line that carries the TaskError's display text.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Deleting,
    ::testing::Values(
        Deletion{"Deleted", std::nullopt, {{Level::Debug, kLogTarget, "Scheduled task VEKSM_Autorun deleted successfully"}}},
        // The tool's answer for a task that does not exist.
        Deletion{"NotThere",
                 testing::FakeAnswer{.err = "ERROR: The system cannot find the file specified.\r\n", .exit = 1},
                 {}},
        Deletion{"OtherwiseWorded",
                 testing::FakeAnswer{.err = "ERROR: The specified task name \"VEKSM_Autorun\" does not exist.\r\n",
                                     .exit = 1},
                 {{Level::Warn, kLogTarget,
                   "Error deleting scheduled task VEKSM_Autorun: Error running command: ERROR: The specified task "
                   "name \"VEKSM_Autorun\" does not exist.\r\n"}}},
        Deletion{"PhraseInOtherCase",
                 testing::FakeAnswer{.err = "the system cannot find the file specified", .exit = 1},
                 {{Level::Warn, kLogTarget,
                   "Error deleting scheduled task VEKSM_Autorun: Error running command: the system cannot find the "
                   "file specified"}}}),
    [](const auto& test) { return test.param.name; });

// Deleting the cleanup kind targets VEKSM_Cleanup with the same forced /Delete call.
TEST_F(ScheduledTasks, DeletingTheCleanupTaskNamesIt) {
  delete_task(TaskKind::Cleanup);
  EXPECT_EQ(fakes_.calls("schtasks.exe"), (std::vector<Arguments>{{"/Delete", "/TN", "VEKSM_Cleanup", "/F"}}));
}

}  // namespace
}  // namespace vekagent::windows
