// The server-information report built from the fake tool, the fake PowerShell and a
// collector fixture tree: its exact text, the endpoint selection, the sessions in the tool's
// order, and what a stopped display server or a failing tool does to it.

#include "agent/server_report.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_programs.h"
#include "host/host.h"
#include "log_capture.h"
#include "request_id.h"
#include "run_coroutine.h"
#include "temp_dir.h"
#include "text_between.h"
#include "tool_versions.h"

namespace vekagent::agent {
namespace {

using agent_error::AgentError;
using platform::InterfaceAddress;
using testing::k2020;
using testing::k2021;
using platform::Ipv4Entry;
using testing::FakePrograms;
using testing::LogCapture;
using Arguments = std::vector<std::string>;
using Level = log::Level;


// The fake PowerShell answers by exact argument, so this string must match the query the report
// runs word for word; the first test checks the three PowerShell calls in order.
const std::string kOsQuery = "Get-CimInstance -ClassName win32_OperatingSystem | select Version | ConvertTo-JSON";
const std::string kGpuQuery =
    "Get-CimInstance -ClassName win32_VideoController | select AdapterCompatibility, Name | ConvertTo-JSON";

// The tool's endpoint list uses kebab-case keys; kVekEndpoints below is the same list as the
// report writes it, with camelCase keys in name order and without the QUIC endpoint's port-udp.
const std::string kEndpoints =
    R"({"endpoints": [{"port": 4000, "port-udp": 5000, "protocol": "quic", "address": "0.0.0.0"},)"
    R"( {"port": 8443, "web-url-path": "/vek", "protocol": "http", "address": "0.0.0.0"}]})";
const std::string kVekEndpoints =
    R"([{"ipAddress":"0.0.0.0","port":4000,"protocol":"quic"},)"
    R"({"ipAddress":"0.0.0.0","port":8443,"protocol":"http","webUrlPath":"/vek"}])";
// With an exact "http" endpoint present the server is READY, with port taken from that endpoint
// and portUdp from the QUIC endpoint's port, 4000 here and not its UDP port 5000.
const std::string kReady = R"("port":8443,"portUdp":4000,"serverState":"READY")";
const std::string kMaintenance = R"("serverState":"MAINTENANCE")";
// The selected HTTP endpoint's path, repeated on the server itself; it is empty when no HTTP
// endpoint is selected.
const std::string kWebUrlPath = R"(,"webUrlPath":"/vek")";

// One session in each state, in an order that is not sorted by anything.
const std::string kSessions =
    R"([{"id": "s4", "owner": "dave", "num-of-connections": 0, "status": "closing"},)"
    R"( {"id": "s1", "name": "one", "owner": "alice", "num-of-connections": 1, "type": "virtual",)"
    R"(  "status": "running", "creation-time": "2024-01-01T00:00:00Z", "storage-root": "D:\\data"},)"
    R"( {"id": "s2", "owner": "bob", "num-of-connections": 0, "type": "console", "status": "created"},)"
    R"( {"id": "s3", "owner": "carol", "num-of-connections": -1, "status": "pending"},)"
    R"( {"id": "s5", "owner": "erin", "num-of-connections": 0, "status": "closed"}])";
// The sessions in the tool's order with keys in name order: closing becomes DELETING, running
// READY, created and pending CREATING with substate PENDING_PREPARATION, closed DELETED. Types are
// upper-cased, and creation-time 2024-01-01T00:00:00Z becomes 1704067200000 milliseconds since the
// epoch.
const std::string kVekSessions =
    R"([{"id":"s4","numOfConnections":0,"owner":"dave","state":"DELETING"},)"
    R"({"creationTime":"1704067200000","id":"s1","name":"one","numOfConnections":1,"owner":"alice",)"
    R"("state":"READY","storageRoot":"D:\\data","type":"VIRTUAL"},)"
    R"({"id":"s2","numOfConnections":0,"owner":"bob","state":"CREATING","substate":"PENDING_PREPARATION",)"
    R"("type":"CONSOLE"},)"
    R"({"id":"s3","numOfConnections":-1,"owner":"carol","state":"CREATING","substate":"PENDING_PREPARATION"},)"
    R"({"id":"s5","numOfConnections":0,"owner":"erin","state":"DELETED"}])";

// Follows from the fixture tree: two processors with core ids 0 and 1 on physical id 0 give 2 CPUs
// and 2 physical cores, and loadavg "0.00 0.25 2.50" is printed trimmed as "0", "0.25", "2.5".
const std::string kCpu =
    R"({"architecture":"x86_64","load_fifteen":"2.5","load_five":"0.25","load_one":"0",)"
    R"("modelName":"Test CPU @ 3.00GHz","numberOfCpus":"2","physicalCoreCount":"2","vendor":"GenuineIntel"})";
// Copied from the session facts that host_ is built with; a host without them leaves this whole
// fragment out.
const std::string kCloud =
    R"("kivRegion":"eu-west-1","kd4ImageId":"ami-1","kd4InstanceId":"i-1","kd4InstanceType":"g4dn.xlarge",)";
// 16 GiB of memory, half of it available; 2 GiB of swap, half of it used.
const std::string kSystemRest =
    R"x("osBuildNumber":"6.1.0-13-amd64","osFamily":"windows","osName":"6 (6.1.0-13-amd64)",)x"
    R"("osVersion":"10.0.17763","totalMemory":"17592185856","totalSwap":"2199022592",)"
    R"("usedMemory":"8796093440","usedSwap":"1099510784"})";
// From the second PowerShell answer: the "(Standard display types)" adapter is dropped and the
// NVIDIA one kept, with AdapterCompatibility as vendor and Name as modelName.
const std::string kGpus = R"("gpus":[{"modelName":"Tesla T4","vendor":"NVIDIA"}],)";
// From the quser table: the header row is skipped and the leading '>' that marks the current
// session is stripped, keeping the table's order.
const std::string kUsers = R"("loggedInUsers":["administrator","user2"],)";

// The report's text with the members that the system collector reads left as they are on POSIX,
// where it reads the fixture tree, and each replaced by COLLECTED on Windows, where it reads the
// system's own counters instead.
std::string collected_members_masked(std::string text) {
#ifdef _WIN32
  // Replaces the first value of the member with COLLECTED and leaves the text unchanged if the
  // member is absent. For cpu the value starts at '{' and runs to the next '}'. For a string it
  // starts at the opening quote, and the search begins one character later so the closing quote
  // ends it, e.g. "osName":"6 (…)" becomes "osName":COLLECTED.
  const auto mask = [&text](std::string_view member, char end) {
    const std::string name = fmt::format(R"("{}":)", member);
    const size_t from = text.find(name);
    if (from == std::string::npos) return;
    const size_t value = from + name.size();
    text.replace(value, text.find(end, value + 1) + 1 - value, "COLLECTED");
  };
  mask("cpu", '}');
  for (const char* member : {"osBuildNumber", "osName", "totalMemory", "totalSwap", "usedMemory", "usedSwap"}) {
    mask(member, '"');
  }
#endif
  return text;
}

InterfaceAddress v4(std::array<uint8_t, 4> address) {
  return {"eth0", Ipv4Entry{.address = address, .netmask = {255, 255, 255, 0}, .broadcast = std::nullopt}};
}

// The parts of an expected report; the defaults are those of the fixture.
struct Expected {
  // Each string member is a raw fragment that carries its own key and trailing comma, so setting
  // it to "" drops the member from the text. The optional ones drop theirs when nullopt.
  std::optional<std::string> vek_endpoints = kVekEndpoints;
  std::string gpus = kGpus;
  std::string users = kUsers;
  std::string cloud = kCloud;
  std::string dns_name = R"("defaultDnsName":"host-a.example",)";
  std::string hostname = "host-a";
  std::string ip = "10.0.0.7";
  std::string selection = kReady;
  std::string version = "2021.0.11123";
  std::string web_url_path = kWebUrlPath;
  std::optional<std::string> sessions = kVekSessions;

  // Assembles the members in the report's fixed order, with the request id as the ID placeholder
  // that report_text puts in. It masks the result the same way report_text does, so both sides
  // compare alike on every platform.
  std::string text() const {
    std::string server = "{";
    if (vek_endpoints) server += R"("vekEndpoints":)" + *vek_endpoints + ",";
    server += R"("vekHost":{"cpu":)" + kCpu + "," + gpus + users + R"("system":{)" + cloud + kSystemRest + "},";
    server += dns_name + R"("hostname":")" + hostname + R"(","id":"server-1","ip":")" + ip + R"(",)" + selection;
    server += R"(,"daridudAzudiviDuzavVersion":"0.0.0","tags":[{"name":"team","value":"blue"},)"
              R"({"name":"vek:os-family","value":"windows"}],"version":")" +
              version + R"(")" + web_url_path + "}";
    std::string message = R"({"sessionsUpdateRequest":{"vekServer":)" + server;
    if (sessions) message += R"(,"vekSessions":)" + *sessions;
    return collected_members_masked(message + R"(,"requestId":"ID"}})");
  }
};

// Each test gets a fresh fixture tree, fake programs and host, so answers changed by one test
// never reach another.
class ServerInfo : public ::testing::Test {
 protected:
  ServerInfo() {
    // Creates proc and proc/sys/kernel before any file is written beneath them.
    std::filesystem::create_directories(root_.path() / "proc/sys/kernel");
    // 16777216 kB is 16 GiB and MemAvailable is half of it; SwapTotal 2097152 kB is 2 GiB with
    // half free. MemFree is present but differs from MemAvailable.
    testing::write_file(root_.path() / "proc/meminfo",
                        "MemTotal:       16777216 kB\nMemFree:         1000 kB\nMemAvailable:    8388608 kB\n"
                        "SwapTotal:       2097152 kB\nSwapFree:        1048576 kB\n");
    testing::write_file(root_.path() / "proc/cpuinfo",
                        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.00GHz\n"
                        "physical id\t: 0\ncore id\t\t: 0\n\n"
                        "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.00GHz\n"
                        "physical id\t: 0\ncore id\t\t: 1\n\n");
    // The first three fields are the one-, five- and fifteen-minute loads, matching load_one,
    // load_five and load_fifteen in kCpu.
    testing::write_file(root_.path() / "proc/loadavg", "0.00 0.25 2.50 1/100 200\n");
    // The kernel release appears as osBuildNumber and inside the parentheses of osName.
    testing::write_file(root_.path() / "proc/sys/kernel/osrelease", "6.1.0-13-amd64\n");

    answer_powershell(R"({"Version": "10.0.17763"})",
                      R"x([{"AdapterCompatibility": "(Standard display types)", "Name": "Basic Display"},)x"
                      R"( {"AdapterCompatibility": "NVIDIA", "Name": "Tesla T4"}])",
                      {.out = " USERNAME              SESSIONNAME        ID  STATE   IDLE TIME  LOGON TIME\r\n"
                              ">administrator         console             1  Active      none   1/1/2024 9:00 AM\r\n"
                              "   user2               rdp-tcp#0           2  Active          .  1/1/2024 9:05 AM\r\n"});
    // Answers both subcommands, and the same answers serve calls with or without --json, which the
    // older-tool test relies on.
    answer_tool(kEndpoints, kSessions);
  }

  // The quser answer's args are overwritten, so callers supply only its output, error and exit
  // code.
  void answer_powershell(const std::string& os, const std::string& gpus, testing::FakeAnswer quser) const {
    quser.args = {"/C", "quser"};
    fakes_.answer("powershell", {{.args = {"/C", kOsQuery}, .out = os}, {.args = {"/C", kGpuQuery}, .out = gpus}, quser});
  }

  void answer_tool(const std::string& endpoints, const std::string& sessions) const {
    fakes_.answer("vek", {{.args = {"list-endpoints"}, .out = endpoints}, {.args = {"list-sessions"}, .out = sessions}});
  }

  // Builds a new context on each call with the tags in a fixed order and runs the report coroutine
  // to completion. The version decides which tool flags are used and the version written into the
  // report.
  Result<std::string, AgentError> report(vek::Version version = k2021) {
    const std::vector<broker::Tag> tags{{"team", "blue"}, {"vek:os-family", "windows"}};
    requests::AgentContext context;
    context.tool = fakes_.tool();
    context.tool_version = version;
    context.server_id = "server-1";
    return testing::run_coroutine(build_server_report(context, tags, host_));
  }

  // The report's text with its random request id replaced by ID.
  std::string report_text(vek::Version version = k2021) {
    // A failed report is recorded and turned into an empty string, so the caller's comparison also
    // fails and shows the expected text.
    const auto text = report(version);
    if (!text) {
      ADD_FAILURE() << text.error().display();
      return {};
    }
    constexpr std::string_view kRequestId = R"("requestId":")";
    const auto id = testing::text_between(*text, kRequestId, "\"");
    EXPECT_THAT(id, ::testing::Optional(testing::IsRequestId())) << *text;
    // Without a request id the raw text is returned, so the comparison fails and prints what was
    // produced.
    if (!id) return *text;
    std::string replaced = *text;
    // Only the first requestId is replaced, after a check that it has the form of a request id.
    replaced.replace(replaced.find(kRequestId) + kRequestId.size(), id->size(), "ID");
    return collected_members_masked(std::move(replaced));
  }

  // Keeps only the first argument of each call in call order, so the failure cases compare
  // subcommands and ignore flags.
  std::vector<std::string> tool_subcommands() const {
    std::vector<std::string> subcommands;
    for (const auto& call : fakes_.calls("vek")) subcommands.push_back(call.front());
    return subcommands;
  }

  FakePrograms fakes_;
  testing::TempDir root_;
  std::string host_name_ = "host-a";
  std::vector<InterfaceAddress> interfaces_{v4({127, 0, 0, 1}), v4({10, 0, 0, 7})};
  // These members are initialised in declaration order: sources_ needs root_ already built, and
  // host_ needs sources_. The lambdas read interfaces_ and host_name_ through this, so a test that
  // changes them affects the next report.
  host::HostSources sources_{
      .system_root = root_.path(),
      .list_interfaces = [this] { return Result<std::vector<InterfaceAddress>, OsError>(interfaces_); },
      .host_name = [this] { return host_name_; }};
  // A cloud instance whose session facts have been collected.
  host::Host host_{sources_, host::SessionFacts{.kiv_info = host::KivInfo{.kd4_instance_type = "g4dn.xlarge",
                                                                           .kd4_instance_id = "i-1",
                                                                           .kiv_region = "eu-west-1",
                                                                           .kd4_image_id = "ami-1"},
                                                .dns_name = "host-a.example"}};
  // Captures the log lines written while reports are built, for the ordering and warning checks.
  LogCapture log_;
};

TEST_F(ServerInfo, EveryMemberFromTheToolTheHostAndTheSession) {
  EXPECT_EQ(report_text(), Expected{}.text());
  // The 2021 tool is asked for both lists with --json, endpoints first.
  EXPECT_EQ(fakes_.calls("vek"), (std::vector<Arguments>{{"list-endpoints", "--json"}, {"list-sessions", "--json"}}));
  EXPECT_EQ(fakes_.calls("powershell"), (std::vector<Arguments>{{"/C", kOsQuery}, {"/C", kGpuQuery}, {"/C", "quser"}}));
}

TEST_F(ServerInfo, AnOlderToolListsItsEndpointsWithoutJsonAndItsSessionsWithIt) {
  // The older tool's version is reported as "2020.2.9000", and its endpoints come from a call
  // without --json.
  EXPECT_EQ(report_text(k2020), Expected{.version = "2020.2.9000"}.text());
  EXPECT_EQ(fakes_.calls("vek"), (std::vector<Arguments>{{"list-endpoints"}, {"list-sessions", "--json"}}));
}

TEST_F(ServerInfo, TheServerIsLoggedBeforeItsSessionsAreListed) {
  ASSERT_TRUE(report());
  const auto lines = log_.lines();
  const auto logged = std::find_if(lines.begin(), lines.end(), [](const LogCapture::Line& line) {
    return line.message.starts_with("Sending broker message with server info: ");
  });
  const auto listed = std::find_if(lines.begin(), lines.end(), [](const LogCapture::Line& line) {
    return line.message.starts_with("Executing command ") && line.message.find("list-sessions") != std::string::npos;
  });
  ASSERT_NE(logged, lines.end());
  // If list-sessions was never logged, listed is the end iterator and this still holds as long as
  // the server line was found.
  EXPECT_LT(logged, listed);
  EXPECT_EQ(logged->level, Level::Debug);
  EXPECT_EQ(logged->target, "vekdaridudazudividuzav::agent");
  EXPECT_THAT(logged->message,
              ::testing::StartsWith("Sending broker message with server info: VekServer { broker_reserved_properties: "
                                    "None, vek_endpoints: Some([VekEndpoint { ip_address: Some(\"0.0.0.0\"), "));
  EXPECT_THAT(logged->message, ::testing::EndsWith(R"(version: Some("2021.0.11123"), web_url_path: Some("/vek") })"));
}

struct Selection {
  std::string name;
  std::string endpoints;  // as the tool prints them
  std::string vek_endpoints;
  std::string selection;
  std::string web_url_path;
};
// Lets gtest print a case by its name instead of dumping the struct.
void PrintTo(const Selection& s, std::ostream* out) { *out << s.name; }

class EndpointSelection : public ServerInfo, public ::testing::WithParamInterface<Selection> {};

TEST_P(EndpointSelection, TheFirstHttpEndpointStandsForTheServer) {
  const Selection& s = GetParam();
  answer_tool(s.endpoints, kSessions);
  EXPECT_EQ(report_text(),
            (Expected{.vek_endpoints = s.vek_endpoints, .selection = s.selection, .web_url_path = s.web_url_path}.text()));
}

// Only the exact, lower-case protocol "http" counts. "https", "HTTP", "http " and a missing
// protocol leave the server in MAINTENANCE, though every endpoint is still listed. In
// HttpBetweenQuics the first QUIC endpoint has no port, so portUdp is left out and the later QUIC
// port 4001 is not used.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, EndpointSelection,
    ::testing::Values(
        Selection{"None", R"({"endpoints": []})", "[]", kMaintenance, ""},
        Selection{"OnlyQuic", R"({"endpoints": [{"port": 4000, "protocol": "quic"}]})",
                  R"([{"port":4000,"protocol":"quic"}])", kMaintenance, ""},
        Selection{"NoExactHttp",
                  R"({"endpoints": [{"port": 1, "protocol": "https"}, {"port": 2, "protocol": "HTTP"},)"
                  R"( {"port": 3, "protocol": "http "}, {"port": 4}]})",
                  R"([{"port":1,"protocol":"https"},{"port":2,"protocol":"HTTP"},{"port":3,"protocol":"http "},)"
                  R"({"port":4}])",
                  kMaintenance, ""},
        // The QUIC endpoint's own port, not its UDP port; a second HTTP endpoint is ignored.
        Selection{"HttpBetweenQuics",
                  R"({"endpoints": [{"port-udp": 5000, "protocol": "quic"}, {"port": 8443, "protocol": "http",)"
                  R"( "web-url-path": "/a"}, {"port": 9443, "protocol": "http", "web-url-path": "/b"},)"
                  R"( {"port": 4001, "protocol": "quic"}]})",
                  R"([{"protocol":"quic"},{"port":8443,"protocol":"http","webUrlPath":"/a"},)"
                  R"({"port":9443,"protocol":"http","webUrlPath":"/b"},{"port":4001,"protocol":"quic"}])",
                  R"("port":8443,"serverState":"READY")", R"(,"webUrlPath":"/a")"},
        Selection{"HttpWithoutPortOrPath", R"({"endpoints": [{"protocol": "http"}, {"port": 4000, "protocol": "quic"}]})",
                  R"([{"protocol":"http"},{"port":4000,"protocol":"quic"}])", R"("portUdp":4000,"serverState":"READY")",
                  ""}),
    [](const auto& test) { return test.param.name; });

TEST_F(ServerInfo, AStoppedDisplayServerIsReportedInMaintenanceWithAllHostFacts) {
  // The same failing answer serves every tool call; its exit code is 1 and its text says the
  // service is not running, unlike the exit-3 failures below that abort the report.
  const testing::FakeAnswer stopped{.err = "Error: vekserver service is not running\n", .exit = 1};
  fakes_.answer("vek", {stopped});
  EXPECT_EQ(report_text(), (Expected{.vek_endpoints = std::nullopt,
                                     .selection = kMaintenance,
                                     .web_url_path = "",
                                     .sessions = std::nullopt}
                                .text()));
  // Both lists are still tried, and the report keeps every host fact while dropping endpoints,
  // sessions and the web path.
  EXPECT_EQ(tool_subcommands(), (std::vector<std::string>{"list-endpoints", "list-sessions"}));
}

TEST_F(ServerInfo, SessionsOfAStoppedServerAloneAreLeftOut) {
  fakes_.answer("vek", {{.args = {"list-endpoints"}, .out = kEndpoints},
                        {.args = {"list-sessions"}, .err = "vekserver service is not running", .exit = 1}});
  // Endpoints and the READY selection stay when only the session list reports a stopped service.
  EXPECT_EQ(report_text(), (Expected{.sessions = std::nullopt}.text()));
}

TEST_F(ServerInfo, NoSessionsIsAnEmptyList) {
  answer_tool(kEndpoints, "[]");
  // An empty tool list stays in the report as [] rather than being left out.
  EXPECT_EQ(report_text(), (Expected{.sessions = "[]"}.text()));
}

struct ToolFailure {
  std::string name;
  std::vector<testing::FakeAnswer> answers;
  std::string error;
  std::vector<std::string> subcommands;
};
void PrintTo(const ToolFailure& f, std::ostream* out) { *out << f.name; }

class FailingTool : public ServerInfo, public ::testing::WithParamInterface<ToolFailure> {};

// Any such failure yields an error instead of a report. The subcommands show that list-sessions is
// never run once list-endpoints has failed.
TEST_P(FailingTool, NoReportForThisTick) {
  fakes_.answer("vek", GetParam().answers);
  const auto outcome = report();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), GetParam().error);
  EXPECT_EQ(tool_subcommands(), GetParam().subcommands);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingTool,
    ::testing::Values(
        ToolFailure{"EndpointsFail",
                    {{.args = {"list-endpoints"}, .err = "internal error", .exit = 3}},
                    "VEK Error: vek command failed: internal error",
                    {"list-endpoints"}},
        ToolFailure{"EndpointsUnreadable",
                    {{.args = {"list-endpoints"}, .out = "{\"endpoints\": 1}"}},
                    "VEK Error: Failed to parse JSON: invalid type: integer `1`, expected a sequence at line 1 "
                    "column 15",
                    {"list-endpoints"}},
        ToolFailure{"SessionsFail",
                    {{.args = {"list-endpoints"}, .out = kEndpoints},
                     {.args = {"list-sessions"}, .err = "internal error", .exit = 3}},
                    "VEK Error: vek command failed: internal error",
                    {"list-endpoints", "list-sessions"}}),
    [](const auto& test) { return test.param.name; });

TEST_F(ServerInfo, AHostWithoutCloudFactsUsersOrAdaptersLeavesThoseMembersOut) {
  // A host built without session facts has no cloud data and no DNS name, so kCloud and
  // defaultDnsName are dropped.
  host_ = host::Host(sources_);  // off the cloud, no DNS name found
  // Empty adapter output drops gpus, and a failing quser drops loggedInUsers and logs a warning;
  // the report is still built.
  answer_powershell(R"({"Version": "10.0.17763"})", "", {.err = "No User exists for *\r\n", .exit = 1});
  EXPECT_EQ(report_text(), (Expected{.gpus = "", .users = "", .cloud = "", .dns_name = ""}.text()));
  EXPECT_THAT(log_.lines_of("vekdaridudazudividuzav::host"),
              ::testing::Contains(LogCapture::Line{Level::Warn, "vekdaridudazudividuzav::host",
                                                   "Error running command quser: Error running command: No User "
                                                   "exists for *\r\n"}));
}

TEST_F(ServerInfo, OnlyIgnoredAdaptersAndNoUsersAreEmptyLists) {
  // A single adapter object, not an array, is accepted; its vendor is one that is left out, so
  // gpus is an empty list. A quser table with only its header gives an empty user list.
  answer_powershell(R"({"Version": "10.0.17763"})",
                    R"({"AdapterCompatibility": "Cirrus Logic", "Name": "CL"})",
                    {.out = " USERNAME              SESSIONNAME        ID  STATE\r\n"});
  EXPECT_EQ(report_text(), (Expected{.gpus = R"("gpus":[],)", .users = R"("loggedInUsers":[],)"}.text()));
}

TEST_F(ServerInfo, TheHostsNameAndAddressAreReadForEveryReport) {
  ASSERT_EQ(report_text(), Expected{}.text());
  host_name_ = "host-b";
  interfaces_ = {v4({192, 0, 2, 9})};
  EXPECT_EQ(report_text(), (Expected{.hostname = "host-b", .ip = "192.0.2.9"}.text()));
  interfaces_ = {v4({127, 0, 0, 1})};
  EXPECT_EQ(report_text(), (Expected{.hostname = "host-b", .ip = "0.0.0.0"}.text()));
}

// Windows' collector reads the system's counters, not a tree the test can change.
#ifndef _WIN32
TEST_F(ServerInfo, TheCollectorIsReadAfreshForEveryReport) {
  ASSERT_EQ(report_text(), Expected{}.text());
  // New loads "1.00 0.10 0.00" must show up trimmed as "1", "0.1" and "0" in the next report, so
  // the collector is read again each time.
  testing::write_file(root_.path() / "proc/loadavg", "1.00 0.10 0.00 1/100 200\n");
  const std::string text = report_text();
  EXPECT_NE(text.find(R"("load_fifteen":"0","load_five":"0.1","load_one":"1")"), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace vekagent::agent
