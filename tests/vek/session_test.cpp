/*
 * Tests reading a Session from JSON through json::parse. The cases cover the required members id,
 * owner and num-of-connections, the optional members, the array form, and the exact error text and
 * position the reader reports. session_with builds an object from the three required members plus
 * extra text, read expects success, and error_of returns the error's display text. Timestamps
 * arrive as RFC 3339 text and are kept as millisecond counts in text; session-type is upper-cased
 * and any unknown value dropped; status is an enum read either from its name or from a one-key
 * object.
 */
#include "vek/session.h"

#include <gtest/gtest.h>

#include "support/json_reader.h"
#include "refused_text.h"

namespace vekagent::vek {
namespace {

// These 48 characters, with the opening brace and the comma, put the first extra member at column
// 51. For example, in "null-status" the null value starts at column 60, which is where that error
// points.
constexpr std::string_view kRequired = R"("id":"s1","owner":"alice","num-of-connections":2)";

// A session object with the required members followed by `more`.
std::string session_with(std::string_view more) {
  // The comma is added only when more is non-empty, so session_with("") is the 50-character object
  // holding just the required members.
  return "{" + std::string(kRequired) + (more.empty() ? "" : ",") + std::string(more) + "}";
}

Session read(std::string_view text) {
  auto session = json::parse<Session>(text);
  // A failure records a test error but still returns a default Session, so the caller's checks run
  // and report their own mismatches.
  EXPECT_TRUE(session) << text << ": " << session.error().display();
  return session ? *session : Session{};
}

std::string error_of(std::string_view text) {
  const auto session = json::parse<Session>(text);
  // A text that is wrongly accepted yields "read", which never equals an expected error message.
  return session ? "read" : session.error().display();
}

TEST(Session, ReadsTheRequiredMembersAlone) {
  Session expected;
  expected.id = "s1";
  expected.owner = "alice";
  expected.num_of_connections = 2;
  EXPECT_EQ(read(session_with("")), expected);
}

// An empty name stays Some(""), while an empty last-disconnection-time becomes None. Licenses
// accept both object and array entries, check-timestamp "02:00+02:00" becomes "0", and
// session-type is upper-cased.
TEST(Session, ReadsEveryMemberAndShowsThemInTheDebugForm) {
  const Session session = read(R"({"id":"s1","name":"","owner":"alice","x11-display":":1","x11-authority":null,
      "num-of-connections":-1,"creation-time":"1970-01-01T00:00:01.5Z","last-disconnection-time":"",
      "licensing-mode":"per-user","licenses":[{"product":"p","status":"ok","check-timestamp":"1970-01-01T02:00:00+02:00"},
      ["q","expired"]],"display-layout":[{"width":800,"height":600,"x":-800,"y":0}],"storage-root":"/home/alice",
      "session-type":"console","status":"running"})");
  EXPECT_EQ(json::debug_value(session),
            "Session { id: \"s1\", name: Some(\"\"), owner: \"alice\", x11_display: Some(\":1\"), x11_authority: None, "
            "num_of_connections: -1, creation_time: Some(\"1500\"), last_disconnection_time: None, "
            "licensing_mode: Some(\"per-user\"), licenses: Some([License { product: \"p\", status: \"ok\", "
            "check_timestamp: Some(\"0\") }, License { product: \"q\", status: \"expired\", check_timestamp: None }]), "
            "display_layout: Some([DisplayLayout { width: 800, height: 600, x: -800, y: 0 }]), "
            "storage_root: Some(\"/home/alice\"), session_type: Some(\"CONSOLE\"), status: Some(Running) }");
}

TEST(Session, TurnsToolTimestampsIntoMilliseconds) {
  // An offset is subtracted before counting, so 02:00 at +02:00 is the epoch and gives "0";
  // instants before the epoch are negative; an empty string becomes nullopt, while null is refused
  // (see "null-timestamp").
  EXPECT_EQ(read(session_with(R"("creation-time":"1970-01-01T02:00:00+02:00")")).creation_time, "0");
  EXPECT_EQ(read(session_with(R"("creation-time":"1970-01-01T00:00:00Z")")).creation_time, "0");
  EXPECT_EQ(read(session_with(R"("last-disconnection-time":"1969-12-31T23:59:59.5Z")")).last_disconnection_time, "-500");
  EXPECT_EQ(read(session_with(R"("creation-time":"")")).creation_time, std::nullopt);
}

TEST(Session, KnowsTwoSessionTypesAndSkipsAnyOtherValue) {
  EXPECT_EQ(read(session_with(R"("session-type":"virtual")")).session_type, "VIRTUAL");
  EXPECT_EQ(read(session_with(R"("session-type":"console")")).session_type, "CONSOLE");
  // Only the exact lower-case names are recognised; every other value, including null, numbers and
  // nested containers, is skipped as nullopt, and the later "name" member is still read.
  for (const std::string_view other :
       {R"("Virtual")", R"("VIRTUAL")", R"("")", "null", "5", "true", R"([1,[2,{"a":[]}]])", R"({"type":"virtual"})"}) {
    const Session session = read(session_with(R"("session-type":)" + std::string(other) + R"(,"name":"after")"));
    EXPECT_EQ(session.session_type, std::nullopt) << other;
    EXPECT_EQ(session.name, "after") << other;
  }
}

TEST(Session, ReadsTheStatusFromItsTextOrAUnitVariantObject) {
  // A status is read from its lower-case name or from a one-key object whose value is null, with
  // whitespace allowed around it; when it is absent, the result is nullopt.
  const std::pair<std::string_view, SessionState> states[] = {
      {R"("created")", SessionState::Created}, {R"("running")", SessionState::Running},
      {R"("closing")", SessionState::Closing}, {R"("closed")", SessionState::Closed},
      {R"("pending")", SessionState::Pending}, {R"({"pending":null})", SessionState::Pending},
      {R"( { "closed" : null } )", SessionState::Closed}};
  for (const auto& [text, state] : states) {
    EXPECT_EQ(read(session_with(R"("status":)" + std::string(text))).status, state) << text;
  }
  EXPECT_EQ(read(session_with("")).status, std::nullopt);
}

TEST(Session, AcceptsTheArrayFormUpToItsDefaultedTail) {
  // Array elements follow member order; twelve elements are accepted with the remaining members
  // defaulted, and the fourteen-element form below fills session-type and status.
  const Session twelve =
      read(R"(["s1",null,"alice",null,null,2,"1970-01-01T00:00:01Z","",null,null,null,"/data"])");
  EXPECT_EQ(twelve.creation_time, "1000");
  EXPECT_EQ(twelve.storage_root, "/data");
  EXPECT_EQ(twelve.session_type, std::nullopt);
  EXPECT_EQ(twelve.status, std::nullopt);
  EXPECT_EQ(read(R"(["s1",null,"alice",null,null,2,"","",null,null,null,null,"virtual","closing"])").status,
            SessionState::Closing);
}

using Refused = testing::RefusedText;

class SessionRefuses : public ::testing::TestWithParam<Refused> {};

// Each case must fail with exactly the reader's message, including its line and column.
TEST_P(SessionRefuses, WithTheReadersMessage) {
  EXPECT_EQ(error_of(GetParam().text), GetParam().error) << GetParam().text;
}

// A missing field is reported at the object's last character: the missing-owner text is 34
// characters long, giving column 34. Keys are case-sensitive, so "ID" leaves id missing. A
// duplicate counts even after a null, and is reported where the repeated key ends (column 54 for
// "id"). Unlike session-type, a null or non-name status is refused. A fifteenth array element is
// refused as trailing characters. The last case shows that lines count from 1 after each newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRefuses,
    ::testing::Values(
        Refused{"missing-owner", R"({"id":"s1","num-of-connections":2})", "missing field `owner` at line 1 column 34"},
        Refused{"missing-id-first", R"({"num-of-connections":2})", "missing field `id` at line 1 column 24"},
        Refused{"key-in-other-case", R"({"ID":"s1","owner":"o","num-of-connections":2})",
                "missing field `id` at line 1 column 46"},
        Refused{"duplicate-id", session_with(R"("id":"again")"), "duplicate field `id` at line 1 column 54"},
        Refused{"duplicate-after-null", session_with(R"("name":null,"name":"n")"),
                "duplicate field `name` at line 1 column 68"},
        Refused{"fraction-connections", R"({"id":"s1","owner":"alice","num-of-connections":1.5})",
                "invalid type: floating point `1.5`, expected i64 at line 1 column 51"},
        Refused{"null-owner", R"({"id":"s1","owner":null,"num-of-connections":1})",
                "invalid type: null, expected a string at line 1 column 23"},
        Refused{"null-timestamp", session_with(R"("creation-time":null)"),
                "invalid type: null, expected a string at line 1 column 70"},
        Refused{"timestamp-with-space", session_with(R"("creation-time":"1970-01-01 00:00:00Z")"),
                "input contains invalid characters at line 1 column 89"},
        Refused{"timestamp-not-a-date", session_with(R"("creation-time":"yesterday","name":"n")"),
                "input contains invalid characters at line 1 column 77"},
        Refused{"status-in-other-case", session_with(R"("status":"Running")"),
                "unknown variant `Running`, expected one of `created`, `running`, `closing`, `closed`, `pending` "
                "at line 1 column 68"},
        Refused{"null-status", session_with(R"("status":null)"), "expected value at line 1 column 60"},
        Refused{"integer-status", session_with(R"("status":1)"), "expected value at line 1 column 60"},
        Refused{"list-status", session_with(R"("status":["running"])"), "expected value at line 1 column 60"},
        Refused{"status-object-with-value", session_with(R"("status":{"running":1})"),
                "invalid type: integer `1`, expected unit at line 1 column 71"},
        Refused{"status-object-with-two-keys", session_with(R"("status":{"running":null,"x":1})"),
                "expected value at line 1 column 74"},
        Refused{"license-without-status", session_with(R"("licenses":[{"product":"p"}])"),
                "missing field `status` at line 1 column 77"},
        Refused{"display-without-y",
                session_with(R"("licenses":null,"display-layout":[{"width":1,"height":1,"x":-1}])"),
                "missing field `y` at line 1 column 113"},
        Refused{"array-of-6", R"(["s1",null,"alice",null,null,2])",
                "invalid length 8, expected struct Session with 14 elements at line 1 column 31"},
        Refused{"array-of-7", R"(["s1",null,"alice",null,null,2,""])",
                "invalid length 8, expected struct Session with 14 elements at line 1 column 34"},
        Refused{"array-null-timestamp", R"(["s1",null,"alice",null,null,2,null,""])",
                "invalid type: null, expected a string at line 1 column 35"},
        Refused{"array-of-15", R"(["s1",null,"alice",null,null,2,"","",null,null,null,null,null,"running",null])",
                "trailing characters at line 1 column 73"},
        Refused{"trailing-word", session_with("") + " x", "trailing characters at line 1 column 52"},
        Refused{"position-after-newlines",
                "{\n  \"id\": \"s1\",\n  \"owner\": \"alice\",\n  \"num-of-connections\": 2,\n  \"status\": \"Running\"\n}",
                "unknown variant `Running`, expected one of `created`, `running`, `closing`, `closed`, `pending` "
                "at line 5 column 21"}));

TEST(Session, SkipsDeeplyNestedValuesWithoutALimit) {
  // Both an unknown member and a session-type value nested a million levels deep are skipped, and
  // the rest of the object is still read.
  constexpr size_t kDepth = 1'000'000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(read(session_with(R"("unknown":)" + deep)).id, "s1");
  EXPECT_EQ(read(session_with(R"("session-type":)" + deep)).session_type, std::nullopt);
}

}  // namespace
}  // namespace vekagent::vek
