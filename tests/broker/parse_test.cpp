/*
 * Checks parse_broker_message, which turns broker text into a BrokerMessage whose members are
 * optional records, or fails with a message naming the problem and its line and column. Inputs
 * that should succeed go through read and are compared as whole records with EXPECT_EQ. Inputs
 * cover the object form and the positional array form, unknown and duplicate members, null against
 * empty values, and the full range of 64-bit integers. The refused inputs at the end are data for
 * one parameterized test that requires the exact error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/messages.h"
#include "refused_text.h"

namespace vekagent::broker {
namespace {

// Uses EXPECT rather than ASSERT, so one bad input inside a loop does not stop the rest. On
// failure it returns a default BrokerMessage, so the caller still has a value to compare.
BrokerMessage read(std::string_view text) {
  auto message = parse_broker_message(text);
  EXPECT_TRUE(message) << text << ": " << message.error().display();
  return message ? *message : BrokerMessage{};
}

TEST(ParseBrokerMessage, EnvelopesWithoutKnownMembersReadAsEmpty) {
  // Each text must read as a message with every member absent. The cases are: members set to null;
  // names the reader does not know, even when repeated (known names are refused as duplicates
  // below); a name that differs only in the case of its first letter; the six-place array form
  // filled with null; and whitespace around the value.
  for (const std::string_view text : {
           "{}",
           R"( {"connectionResponse":null,"createSessionRequest":null,"deleteSessionRequest":null,
               "getScreenshotRequest":null,"sessionsUpdateResponse":null,"updateSessionPermissionsRequest":null} )",
           R"({"somethingElse":{"a":[1,2,{"b":null}]},"somethingElse":"again","ConnectionResponse":{}})",
           "[null,null,null,null,null,null]",
           "\t\r\n{}\n",
       }) {
    EXPECT_EQ(read(text), BrokerMessage{}) << text;
  }
}

TEST(ParseBrokerMessage, EmptyRecordsArePresentWithEveryMemberAbsent) {
  // An empty object is not the same as null. It yields a present record whose own members are all
  // absent, while null leaves the member itself absent.
  const BrokerMessage message = read(R"({"connectionResponse":{},"createSessionRequest":{}})");
  EXPECT_EQ(message.connection_response, ConnectionResponse{});
  EXPECT_EQ(message.create_session_request, CreateSessionRequest{});
}

TEST(ParseBrokerMessage, ReadsEveryCreateSessionMember) {
  // Sets every member, including values that are easy to lose: an empty string inside the argument
  // list, a negative count, escaped backslashes in paths, and an empty object in tagRules.
  const BrokerMessage message = read(R"({"createSessionRequest":{
      "autorunFile":"C:\\autorun\\a.cmd","autorunFileArguments":["-x",""],"vekGlEnabled":false,
      "vekServerId":"srv","initFile":"init.ps1","initScriptPath":"old.ps1","maxConcurrentClient":-1,
      "name":"my session","permissionsFile":"cGVybQ==","requestId":"req","sessionId":"s1",
      "storageRoot":"D:\\data","tagRules":[{"expression":"a==b","tag":{"name":"n"}},{}],"type":"virtual",
      "user":"alice"}})");
  CreateSessionRequest expected;
  expected.autorun_file = "C:\\autorun\\a.cmd";
  expected.autorun_file_arguments = std::vector<std::string>{"-x", ""};
  expected.vek_gl_enabled = false;
  expected.vek_server_id = "srv";
  expected.init_file = "init.ps1";
  expected.init_script_path = "old.ps1";
  expected.max_concurrent_client = -1;
  expected.name = "my session";
  expected.permissions_file = "cGVybQ==";
  expected.request_id = "req";
  expected.session_id = "s1";
  expected.storage_root = "D:\\data";
  // The first rule's tag has no value in the text, so value must be nullopt rather than an empty
  // string. The second rule is the default TagRule read from {}.
  expected.tag_rules = std::vector<TagRule>{TagRule{.expression = "a==b", .tag = Tag{.name = "n", .value = std::nullopt}},
                                            TagRule{}};
  expected.type = "virtual";
  expected.user = "alice";
  EXPECT_EQ(message.create_session_request, expected);
}

TEST(ParseBrokerMessage, NullMembersAreAbsentAndEmptyListsPresent) {
  // null and [] must stay distinct: null makes the member absent, while an empty array makes it
  // present and empty.
  const BrokerMessage message =
      read(R"({"createSessionRequest":{"vekGlEnabled":null,"tagRules":null,"autorunFileArguments":[]}})");
  ASSERT_TRUE(message.create_session_request);
  EXPECT_EQ(message.create_session_request->vek_gl_enabled, std::nullopt);
  EXPECT_EQ(message.create_session_request->tag_rules, std::nullopt);
  EXPECT_EQ(message.create_session_request->autorun_file_arguments, std::vector<std::string>{});
}

TEST(ParseBrokerMessage, ArrayFormsTakeMembersInDeclarationOrder) {
  // Array forms are positional: each element fills the member at the same place in declaration
  // order, and null at a place leaves that member absent. So ["r","s"] gives request_id "r" and
  // session_id "s".
  EXPECT_EQ(read(R"({"deleteSessionRequest":["r","s"]})").delete_session_request,
            (DeleteSessionRequest{.request_id = "r", .session_id = "s"}));
  EXPECT_EQ(read(R"({"deleteSessionRequest":["r",null]})").delete_session_request,
            (DeleteSessionRequest{.request_id = "r", .session_id = std::nullopt}));
  EXPECT_EQ(read(R"({"updateSessionPermissionsRequest":["p","r","s"]})").update_session_permissions_request,
            (UpdateSessionPermissionsRequest{.permissions_file = "p", .request_id = "r", .session_id = "s"}));
  // Forms nest: the result inside this array form is itself an array form, and its two nulls give
  // a ResponseResult with both members absent.
  EXPECT_EQ(read(R"({"sessionsUpdateResponse":["r",[null,null]]})").sessions_update_response,
            (SessionsUpdateResponse{.request_id = "r", .result = ResponseResult{}}));
  // The envelope also has a six-place array form whose first place is connectionResponse, given
  // here as its own four-place array.
  EXPECT_EQ(read(R"([[true,"no",3,"r"],null,null,null,null,null])").connection_response,
            (ConnectionResponse{
                .connection_accepted = true, .connection_reject_reason = "no", .protocol_version = 3, .request_id = "r"}));
}

TEST(ParseBrokerMessage, SkipsUnknownMembersInsideRequests) {
  // The unknown member extra is skipped whole, nested objects and arrays included, and the known
  // members on either side of it are still read. requestId is not given, so it stays absent.
  const BrokerMessage message = read(R"({"getScreenshotRequest":{"sessionId":"s","maxWidth":800,"maxHeight":600,
      "format":"png","extra":{"nested":{"deeper":[1,2,3]}}}})");
  EXPECT_EQ(message.get_screenshot_request, (GetScreenshotRequest{.format = "png",
                                                                   .max_height = 600,
                                                                   .max_width = 800,
                                                                   .request_id = std::nullopt,
                                                                   .session_id = "s"}));
}

TEST(ParseBrokerMessage, MatchesMemberNamesExactlyAfterUnescaping) {
  ConnectionResponse accepted;
  accepted.connection_accepted = true;
  // The envelope name contains an escaped character and matches connectionResponse only after
  // unescaping.
  EXPECT_EQ(read(R"({"connection\u0052esponse":{"connectionAccepted":true}})").connection_response, accepted);
  // A member name that differs only in case is unknown and skipped. The record is present, but
  // connection_accepted stays absent.
  EXPECT_EQ(read(R"({"connectionResponse":{"connectionaccepted":true}})").connection_response, ConnectionResponse{});
}

TEST(ParseBrokerMessage, ReadsTheWholeSignedRangeOfIntegers) {
  // Both ends of the int64 range are read exactly. The negative end has a magnitude one larger
  // than INT64_MAX, yet the same digits without a sign are refused in the version-too-large case
  // below.
  EXPECT_EQ(read(R"({"connectionResponse":{"protocolVersion":9223372036854775807}})").connection_response->protocol_version,
            INT64_MAX);
  EXPECT_EQ(
      read(R"({"connectionResponse":{"protocolVersion":-9223372036854775808}})").connection_response->protocol_version,
      INT64_MIN);
}

TEST(ParseBrokerMessage, ReadsTheOutcomeOfAReport) {
  // The nested error keeps its negative code and string members as written, and success false is
  // kept rather than treated as absent.
  const BrokerMessage message = read(R"({"sessionsUpdateResponse":{"requestId":"r","result":{"success":false,
      "error":{"errorType":"OTHER","description":"d","vekCliCode":-2}}}})");
  EXPECT_EQ(message.sessions_update_response,
            (SessionsUpdateResponse{
                .request_id = "r",
                .result = ResponseResult{
                    .error = ResponseResultError{.vek_cli_code = -2, .description = "d", .error_type = "OTHER"},
                    .success = false}}));
}

using Refused = testing::RefusedText;

// Each parameter holds a case name, the input text, and the exact text the error's display must
// give.
class ParseBrokerMessageRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ParseBrokerMessageRefuses, WithTheReadersMessage) {
  const auto message = parse_broker_message(GetParam().text);
  // ASSERT stops the case before message.error() is read if parsing unexpectedly succeeds.
  ASSERT_FALSE(message) << GetParam().text;
  // The display text is compared whole, so any change to its wording, or to the line and column it
  // reports, breaks these cases.
  EXPECT_EQ(message.error().display(), GetParam().error) << GetParam().text;
}

// Columns count characters from 1 on the current line, and for a bad value they name its last
// character. In integer-accepted the text up to the colon takes columns 1 to 44, so the 1 is at
// 45, and "true" in quotes ends at 50. The seven-null array fails at column 32, the seventh
// element's first letter, because six elements must be followed by the closing bracket. A
// duplicate is reported at the closing quote of the repeated name, and an earlier null occurrence
// still counts. Whole-valued floats such as 1.0 and 1e2 are refused for integer members.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBrokerMessageRefuses,
    ::testing::Values(
        Refused{"empty", "", "EOF while parsing a value at line 1 column 0"},
        Refused{"blank", " \n ", "EOF while parsing a value at line 2 column 1"},
        Refused{"second-value", "{} {}", "trailing characters at line 1 column 4"},
        Refused{"trailing-word", "{}\nx", "trailing characters at line 2 column 1"},
        Refused{"empty-array-form", "[]",
                "invalid length 0, expected struct BrokerMessage with 6 elements at line 1 column 2"},
        Refused{"long-array-form", "[null,null,null,null,null,null,null]", "trailing characters at line 1 column 32"},
        Refused{"string-envelope", "\"connectionResponse\"",
                "invalid type: string \"connectionResponse\", expected struct BrokerMessage at line 1 column 20"},
        Refused{"duplicate-member", R"({"connectionResponse":{},"connectionResponse":{}})",
                "duplicate field `connectionResponse` at line 1 column 45"},
        Refused{"duplicate-after-null", R"({"connectionResponse":null,"connectionResponse":{}})",
                "duplicate field `connectionResponse` at line 1 column 47"},
        Refused{"duplicate-accepted", R"({"connectionResponse":{"connectionAccepted":null,"connectionAccepted":true}})",
                "duplicate field `connectionAccepted` at line 1 column 69"},
        Refused{"integer-accepted", R"({"connectionResponse":{"connectionAccepted":1}})",
                "invalid type: integer `1`, expected a boolean at line 1 column 45"},
        Refused{"string-accepted", R"({"connectionResponse":{"connectionAccepted":"true"}})",
                "invalid type: string \"true\", expected a boolean at line 1 column 50"},
        Refused{"fraction-version", R"({"connectionResponse":{"protocolVersion":1.0}})",
                "invalid type: floating point `1.0`, expected i64 at line 1 column 44"},
        Refused{"exponent-version", R"({"connectionResponse":{"protocolVersion":1e2}})",
                "invalid type: floating point `1e2`, expected i64 at line 1 column 44"},
        Refused{"string-version", R"({"connectionResponse":{"protocolVersion":"1"}})",
                "invalid type: string \"1\", expected i64 at line 1 column 44"},
        Refused{"version-too-large", R"({"connectionResponse":{"protocolVersion":9223372036854775808}})",
                "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 60"},
        Refused{"empty-result-array", R"({"sessionsUpdateResponse":{"result":[]}})",
                "invalid length 0, expected struct ResponseResult with 2 elements at line 1 column 38"},
        Refused{"long-result-array", R"({"sessionsUpdateResponse":{"result":[null,null,null]}})",
                "trailing characters at line 1 column 48"},
        Refused{"short-delete-array", R"({"deleteSessionRequest":["r"]})",
                "invalid length 1, expected struct DeleteSessionRequest with 2 elements at line 1 column 29"},
        Refused{"duplicate-session-id", R"({"deleteSessionRequest":{"sessionId":"a","sessionId":"b"}})",
                "duplicate field `sessionId` at line 1 column 52"},
        Refused{"fraction-max-clients", R"({"createSessionRequest":{"maxConcurrentClient":1.5}})",
                "invalid type: floating point `1.5`, expected i64 at line 1 column 50"},
        Refused{"string-max-clients", R"({"createSessionRequest":{"maxConcurrentClient":"3"}})",
                "invalid type: string \"3\", expected i64 at line 1 column 50"},
        Refused{"null-tag-rule", R"({"createSessionRequest":{"tagRules":[null]}})",
                "invalid type: null, expected struct TagRule at line 1 column 41"},
        Refused{"string-tag", R"({"createSessionRequest":{"tagRules":[{"tag":"t"}]}})",
                "invalid type: string \"t\", expected struct Tag at line 1 column 47"},
        Refused{"object-tag-rules", R"({"createSessionRequest":{"tagRules":{}}})",
                "invalid type: map, expected a sequence at line 1 column 36"},
        Refused{"integer-argument", R"({"createSessionRequest":{"autorunFileArguments":["a",1]}})",
                "invalid type: integer `1`, expected a string at line 1 column 54"},
        Refused{"integer-server-id", R"({"createSessionRequest":{"vekServerId":7}})",
                "invalid type: integer `7`, expected a string at line 1 column 40"},
        Refused{"position-after-newlines", "{\n  \"getScreenshotRequest\": {\n    \"maxWidth\": \"800\"\n  }\n}",
                "invalid type: string \"800\", expected i64 at line 3 column 21"}));

}  // namespace
}  // namespace vekagent::broker
