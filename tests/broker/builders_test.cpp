/*
 * Tests the broker message builders: which member of an AgentMessage each one sets, the request
 * identifiers they create, and the serialized JSON of each response type. A parameterized suite
 * checks that error_response_result gives every VekError kind its error type, an optional CLI
 * code, and the error's display text as its description. Serialized strings are compared exactly,
 * so key order and the absence of unset fields count.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "base/utf8.h"
#include "broker/messages.h"
#include "platform/system_errors.h"

namespace vekagent::broker {
namespace {

using vek::VekError;

// Accepts the layout of a random (version 4) UUID written as 32 lowercase hex digits without
// hyphens: index 12 holds the version digit '4' and index 16 one of 8, 9, a or b.
bool is_request_id(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos && id[12] == '4' &&
         std::string("89ab").find(id[16]) != std::string::npos;
}

TEST(MakeConnectionRequest, OffersTheVersionsWithAFreshIdentifier) {
  std::set<std::string> ids;
  // Two calls must give two different identifiers, so the set ends up with 2 entries.
  for (int i = 0; i < 2; ++i) {
    const AgentMessage message = make_connection_request(0, 2);
    ASSERT_TRUE(message.connection_request);
    EXPECT_EQ(message.connection_request->min_protocol_version_supported, 0);
    EXPECT_EQ(message.connection_request->max_protocol_version_supported, 2);
    EXPECT_TRUE(is_request_id(*message.connection_request->request_id)) << *message.connection_request->request_id;
    ids.insert(*message.connection_request->request_id);
    // Comparing with a message that has only connection_request set shows the builder leaves every
    // other member empty.
    AgentMessage only_member;
    only_member.connection_request = message.connection_request;
    EXPECT_EQ(message, only_member);
  }
  EXPECT_EQ(ids.size(), 2u);
}

TEST(MakeSessionsUpdateRequest, CarriesTheReportAsGiven) {
  VekServer server;
  server.hostname = "h";
  const AgentMessage with_sessions = make_sessions_update_request(server, std::vector<VekSession>{});
  ASSERT_TRUE(with_sessions.sessions_update_request);
  EXPECT_EQ(with_sessions.sessions_update_request->vek_server, server);
  EXPECT_EQ(with_sessions.sessions_update_request->vek_sessions, std::vector<VekSession>{});
  EXPECT_TRUE(is_request_id(*with_sessions.sessions_update_request->request_id));

  // nullopt is kept apart from an empty list, so a report without sessions stays different from a
  // report of zero sessions.
  const AgentMessage without_sessions = make_sessions_update_request(server, std::nullopt);
  EXPECT_EQ(without_sessions.sessions_update_request->vek_sessions, std::nullopt);
}

TEST(MakeCreateSessionResponse, AnswersAFailedToolRunWithItsExitCode) {
  CreateSessionRequest request;
  request.request_id = "req";
  request.session_id = "s1";
  request.user = "alice";
  // The CLI exit code 3 becomes vekCliCode, and the description carries the error's display text
  // with its "vek command failed: " prefix.
  const AgentMessage message =
      make_create_session_response(request, "srv", unexpected(VekError(vek::VekCliError{"bad owner", 3})));
  EXPECT_EQ(serialize_agent_message(message),
            R"({"createSessionResponse":{"vekServerId":"srv","requestId":"req","result":{"error":{"vekCliCode":3,)"
            R"("description":"vek command failed: bad owner","errorType":"VEK_CLI_ERROR"},"success":false}}})");
}

TEST(MakeCreateSessionResponse, CarriesTheCreatedSession) {
  vek::Session session;
  session.id = "s1";
  session.owner = "alice";
  session.num_of_connections = 1;
  session.status = vek::SessionState::Created;
  // A default request has no request identifier, so no requestId appears; the Created state is
  // written as "CREATING" with substate "PENDING_PREPARATION".
  const AgentMessage message = make_create_session_response(CreateSessionRequest{}, "srv", session);
  EXPECT_EQ(serialize_agent_message(message),
            R"({"createSessionResponse":{"vekServerId":"srv","vekSession":{"id":"s1","numOfConnections":1,)"
            R"("owner":"alice","state":"CREATING","substate":"PENDING_PREPARATION"},"result":{"success":true}}})");
}

TEST(MakeDeleteSessionResponse, RepeatsTheRequestIdentifiers) {
  const AgentMessage message = make_delete_session_response(DeleteSessionRequest{.request_id = "r", .session_id = "s"}, {});
  EXPECT_EQ(serialize_agent_message(message),
            R"({"deleteSessionResponse":{"requestId":"r","result":{"success":true},"sessionId":"s"}})");
}

TEST(MakeUpdateSessionPermissionsResponse, DropsThePermissionsAndReportsTheError) {
  // The request has no identifier, so the response carries only sessionId and the result; the
  // permissions file is not echoed.
  const AgentMessage message = make_update_session_permissions_response(
      UpdateSessionPermissionsRequest{.permissions_file = "cGVybQ==", .request_id = std::nullopt, .session_id = "s"},
      unexpected(VekError::invalid_parameters("Permissions file not present")));
  EXPECT_EQ(serialize_agent_message(message),
            R"({"updateSessionPermissionsResponse":{"result":{"error":{"description":)"
            R"("Invalid parameters: Permissions file not present","errorType":"OTHER"},"success":false},"sessionId":"s"}})");
}

TEST(MakeGetScreenshotResponse, SendsTheImageWithItsFormatLowerCased) {
  const GetScreenshotRequest request{
      .format = "PNG", .max_height = 600, .max_width = 800, .request_id = "r", .session_id = "s"};
  // The format "PNG" is sent as "png", and the image data is passed on as given.
  const AgentMessage success = make_get_screenshot_response(
      request, vek::SessionScreenshot{.width = 800, .height = 600, .format = "PNG", .base64 = "iVBORw0="});
  EXPECT_EQ(serialize_agent_message(success),
            R"({"getScreenshotResponse":{"vekSessionScreenshot":{"imageData":"iVBORw0=","imageFormat":"png",)"
            R"("sessionId":"s"},"requestId":"r","result":{"success":true}}})");

  // A failure leaves out vekSessionScreenshot and carries only the request identifier and the
  // error result.
  const AgentMessage failure = make_get_screenshot_response(request, unexpected(VekError(VekError::ServerNotRunning{})));
  EXPECT_EQ(serialize_agent_message(failure),
            R"({"getScreenshotResponse":{"requestId":"r","result":{"error":{"description":"VEK server is not running",)"
            R"("errorType":"VEK_NOT_RUNNING"},"success":false}}})");
}

struct Mapping {
  std::string name;
  VekError error;
  std::string error_type;
  std::optional<int64_t> vek_cli_code;
};
// gtest uses this to print a failing case by its name instead of its bytes.
void PrintTo(const Mapping& m, std::ostream* out) { *out << m.name; }

class ErrorResponseResult : public ::testing::TestWithParam<Mapping> {};

TEST_P(ErrorResponseResult, TypesTheErrorAndDescribesItByItsDisplayText) {
  const Mapping& mapping = GetParam();
  // Only VekCliError gives a CLI code; UnsupportedVersion maps to VEK_VERSION_NOT_SUPPORTED,
  // ServerNotRunning to VEK_NOT_RUNNING, and every other kind to OTHER.
  const ResponseResult result = error_response_result(mapping.error);
  EXPECT_EQ(result, (ResponseResult{.error = ResponseResultError{.vek_cli_code = mapping.vek_cli_code,
                                                                  .description = mapping.error.display(),
                                                                  .error_type = mapping.error_type},
                                    .success = false}));
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, ErrorResponseResult,
    ::testing::Values(
        Mapping{"UnsupportedVersion", VekError(VekError::UnsupportedVersion{"2019.1.0"}), "VEK_VERSION_NOT_SUPPORTED",
                std::nullopt},
        Mapping{"ServerId", VekError(VekError::ServerId{}), "OTHER", std::nullopt},
        Mapping{"Io", VekError(VekError::Io{platform::os_error_from_code(ENOENT)}), "OTHER", std::nullopt},
        Mapping{"FileIo", VekError(VekError::FileIo{FileIoError{"/opt/vek", OsError::from_kind(ErrorKind::TimedOut)}}),
                "OTHER", std::nullopt},
        Mapping{"Utf8", VekError(VekError::Utf8{string_from_utf8("a\xff").error()}), "OTHER", std::nullopt},
        Mapping{"Json", VekError(VekError::Json{json::JsonError("expected value", 1, 1)}), "OTHER", std::nullopt},
        Mapping{"ServerNotRunning", VekError(VekError::ServerNotRunning{}), "VEK_NOT_RUNNING", std::nullopt},
        Mapping{"InvalidParameters", VekError::invalid_parameters("Session ID not present"), "OTHER", std::nullopt},
        Mapping{"VekCliError", VekError(vek::VekCliError{"denied", 3}), "VEK_CLI_ERROR", 3},
        // A Windows status with its highest bit set is a negative code.
        Mapping{"VekCliErrorNegative", VekError(vek::VekCliError{"crashed", static_cast<int32_t>(0xC0000005u)}),
                "VEK_CLI_ERROR", -1073741819},
        Mapping{"VekCliErrorWithoutCode", VekError(vek::VekCliError{"killed", std::nullopt}), "VEK_CLI_ERROR",
                std::nullopt},
        Mapping{"LinuxSessionSetup", VekError(VekError::LinuxSessionSetup{"no display"}), "OTHER", std::nullopt},
        Mapping{"WindowsSessionSetup", VekError(VekError::WindowsSessionSetup{windows::TaskError(
                                                     windows::TaskError::RuntimeError{"schtasks failed"})}), "OTHER",
                std::nullopt}));

}  // namespace
}  // namespace vekagent::broker
