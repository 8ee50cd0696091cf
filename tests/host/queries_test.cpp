// The host's programs as the agent runs them: the management queries and `quser` through the
// fake PowerShell, their exact command lines, and what each gives when the program fails.

#include "host/queries.h"

#include <gtest/gtest.h>

#include "fake_programs.h"
#include "host/host.h"
#include "host/log_target.h"
#include "log_capture.h"
#include "process_probe.h"
#include "run_coroutine.h"

namespace vekagent::host {
namespace {

using testing::FakeAnswer;
using testing::FakePrograms;
using testing::LogCapture;
using testing::process_is_gone;
using testing::run_coroutine;
using Arguments = std::vector<std::string>;
using Level = log::Level;


// Each test gets its own FakePrograms, so answers queued with answer() and the calls and pids
// recorded in one test never reach another.
class HostQueries : public ::testing::Test {
 protected:
  FakePrograms fakes_;
};

TEST_F(HostQueries, WmiQueryRunsPowerShellWithTheQueryAsOneArgument) {
  // Exit status 1 and text on standard error are both set, to show that neither stops the output
  // from being returned.
  fakes_.answer("powershell", {{.out = "{\r\n  \"Version\": \"10.0\"\r\n}\r\n", .err = "warning", .exit = 1}});
  // Standard output whole, whatever the exit status and standard error.
  EXPECT_EQ(run_coroutine(wmi_query("win32_OperatingSystem", "Version")), "{\r\n  \"Version\": \"10.0\"\r\n}\r\n");
  // The whole query goes to powershell as a single "/C" argument, checked verbatim. Any change to
  // the pipeline's wording or spacing in wmi_query must change this expectation too.
  EXPECT_EQ(fakes_.calls("powershell"),
            (std::vector<Arguments>{
                {"/C", "Get-CimInstance -ClassName win32_OperatingSystem | select Version | ConvertTo-JSON"}}));
}

TEST_F(HostQueries, WmiQueryGivesNothingForOutputThatIsNotUtf8OrAProgramThatCannotRun) {
  // The byte 0xFF never appears in UTF-8, so the whole output is refused and nullopt comes back
  // rather than a partly decoded string.
  fakes_.answer("powershell", {{.out = "{\"Version\": \"10\xFF\"}"}});
  EXPECT_EQ(run_coroutine(wmi_query("win32_OperatingSystem", "Version")), std::nullopt);

#ifndef _WIN32  // see FakePrograms::hide_from_names
  // Once the program cannot be found by name, the process never starts, and the query must give
  // nullopt the same way.
  fakes_.hide_from_names();
  EXPECT_EQ(run_coroutine(wmi_query("win32_OperatingSystem", "Version")), std::nullopt);
#endif
}

TEST_F(HostQueries, AQueryThatPassesTheTimeLimitFailsAndItsChildIsKilled) {
  // hang keeps the fake running past the query's time limit. Its output would name kd4, so the
  // false result shows that a timed-out run's output is not used.
  fakes_.answer("powershell", {{.out = "{\"UUID\":\"kd4\"}", .hang = true}});
  EXPECT_FALSE(run_coroutine(is_kd4_machine()));
  // Exactly one start is recorded, so a timeout is not followed by a second attempt.
  const auto pids = fakes_.pids("powershell");
  ASSERT_EQ(pids.size(), 1u);
  // The child must actually be gone, not just left behind while the query returns.
  EXPECT_TRUE(process_is_gone(pids[0]));
}

TEST_F(HostQueries, OsVersionIsTheVersionTextOfOneRecord) {
  // A leading blank line, CRLF line ends and indentation are all accepted, and the record's
  // Version text is returned.
  fakes_.answer("powershell", {{.out = "\r\n{\r\n    \"Version\":  \"10.0.17763\"\r\n}\r\n"}});
  EXPECT_EQ(run_coroutine(get_os_version()), "10.0.17763");
  // Two records give nullopt even though both hold the same version, because exactly one record is
  // required.
  fakes_.answer("powershell", {{.out = R"([{"Version":"10.0"},{"Version":"10.0"}])"}});
  EXPECT_EQ(run_coroutine(get_os_version()), std::nullopt);
  fakes_.answer("powershell", {{.exit = 1}});
  EXPECT_EQ(run_coroutine(get_os_version()), std::nullopt);
}

TEST_F(HostQueries, GpusAreReadFromTheAdapterQueryAndFilteredByTheHostsVendors) {
  fakes_.answer("powershell",
                {{.out = "[{\"AdapterCompatibility\":\"(Standard display types)\",\"Name\":\"Basic Display\"},"
                         "{\"AdapterCompatibility\":\"NVIDIA\",\"Name\":\"Tesla T4\"}]\r\n"}});
  const auto gpus = run_coroutine(get_gpus());
  ASSERT_TRUE(gpus.has_value());
  // get_gpus keeps every adapter, the basic display included. Dropping vendors is the separate
  // filter_gpus step below.
  EXPECT_EQ(*gpus, (std::vector<GpuData>{{"(Standard display types)", "Basic Display"}, {"NVIDIA", "Tesla T4"}}));
  EXPECT_EQ(fakes_.calls("powershell"),
            (std::vector<Arguments>{
                {"/C", "Get-CimInstance -ClassName win32_VideoController | select AdapterCompatibility, Name | "
                       "ConvertTo-JSON"}}));

  // Filtering with kIgnoredGpuVendors leaves only the NVIDIA adapter, so "(Standard display
  // types)" is among the ignored vendors.
  EXPECT_EQ(filter_gpus(*gpus, kIgnoredGpuVendors), (std::vector<GpuData>{{"NVIDIA", "Tesla T4"}}));
}

TEST_F(HostQueries, GpusFromAnEmptyQueryOutputAreNothingAfterTwoDebugLines) {
  // No answer is queued here, so the query's output is empty and parsing it fails.
  LogCapture log;
  EXPECT_EQ(run_coroutine(get_gpus()), std::nullopt);
  // The same parse error is expected twice at Debug level, with its text matched verbatim. A
  // change to the error's wording, its level or the number of logged lines breaks this.
  const LogCapture::Line eof{Level::Debug, kLogTarget, R"(Error("EOF while parsing a value", line: 1, column: 0))"};
  EXPECT_EQ(log.lines_of(kLogTarget), (std::vector<LogCapture::Line>{eof, eof}));
}

TEST_F(HostQueries, Kd4MachineByTheProductUuid) {
  fakes_.answer("powershell", {{.out = "{\"UUID\":\"EC2E1B4A-KD4-77AB\"}"}});
  // A UUID containing "KD4" marks the machine.
  EXPECT_TRUE(run_coroutine(is_kd4_machine()));
  EXPECT_EQ(fakes_.calls("powershell"),
            (std::vector<Arguments>{
                {"/C", "Get-CimInstance -ClassName win32_ComputerSystemProduct | select UUID | ConvertTo-JSON"}}));
  fakes_.answer("powershell", {{.out = "{\"UUID\":\"4C4C4544-0053-3510-8052-B4C04F4D3032\"}"}});
  EXPECT_FALSE(run_coroutine(is_kd4_machine()));
  // A failing run gives false, not an error, since is_kd4_machine returns a plain bool.
  fakes_.answer("powershell", {{.out = "", .err = "Get-CimInstance: access denied", .exit = 1}});
  EXPECT_FALSE(run_coroutine(is_kd4_machine()));
}

TEST_F(HostQueries, LoggedInUsersFromQuser) {
  fakes_.answer("powershell",
                {{.args = {"/C", "quser"},
                  .out = " USERNAME              SESSIONNAME        ID  STATE   IDLE TIME  LOGON TIME\r\n"
                         ">administrator         console             1  Active      none   1/1/2024 9:00 AM\r\n"
                         "   user2               rdp-tcp#0           2  Active          .  1/1/2024 9:05 AM\r\n"}});
  // The header line is skipped, and each username is the first column with the leading ">" marker
  // and spaces removed.
  EXPECT_EQ(run_coroutine(get_logged_in_users()), (std::vector<std::string>{"administrator", "user2"}));
  EXPECT_EQ(fakes_.calls("powershell"), (std::vector<Arguments>{{"/C", "quser"}}));

  // The header alone: nobody is logged on, which is not a failure.
  fakes_.answer("powershell", {{.out = " USERNAME              SESSIONNAME        ID  STATE\r\n"}});
  EXPECT_EQ(run_coroutine(get_logged_in_users()), std::vector<std::string>{});
}

TEST_F(HostQueries, AFailedQuserIsLoggedAndGivesNothing) {
  // The exit status alone marks the failure. The "ignored" standard output is not parsed.
  fakes_.answer("powershell", {{.out = "ignored", .err = "No User exists for *\r\n", .exit = 1}});
  LogCapture log;
  EXPECT_EQ(run_coroutine(get_logged_in_users()), std::nullopt);
  // A single Warn line is logged, and it carries standard error verbatim, trailing CRLF included.
  EXPECT_EQ(log.lines_of(kLogTarget), (std::vector<LogCapture::Line>{
                                 {Level::Warn, kLogTarget,
                                  "Error running command quser: Error running command: No User exists for *\r\n"}}));
}

}  // namespace
}  // namespace vekagent::host
