/*
 * Checks that json::parse reads the VEK tool's records from either a JSON object or a positional
 * array. It also checks that every refusal carries the parser's exact message, with line and
 * column. Successful reads are compared by value and through the text of json::debug_value. Failed
 * reads go through error_of, which reduces a parse result to its displayed error. The tests share
 * no state.
 */
#include "vek/tool_records.h"

#include <gtest/gtest.h>

#include "support/json_reader.h"

namespace vekagent::vek {
namespace {

// Yields "read" on success, so a case that expected an error fails as a plain string mismatch
// instead of reaching error() on a result that holds a value.
template <class T>
std::string error_of(std::string_view text) {
  const auto read = json::parse<T>(text);
  return read ? "read" : read.error().display();
}

// In the object form, member order is free and an unknown member such as "build" is ignored.
// display joins major, minor and revision with dots: 2021, 0, 11123 gives "2021.0.11123".
TEST(Version, ReadsEitherFormAndDisplaysDottedNumbers) {
  const auto object = json::parse<Version>(R"({"revision":11123,"minor":0,"major":2021,"build":"x"})");
  ASSERT_TRUE(object) << object.error().display();
  EXPECT_EQ(object->display(), "2021.0.11123");
  EXPECT_EQ(json::debug_value(*object), "Version { major: 2021, minor: 0, revision: 11123 }");

  // The array form is positional (major, minor, revision) and tolerates surrounding whitespace. It
  // must produce a value equal to the object form.
  const auto array = json::parse<Version>(" [2021, 0, 11123]\n");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, *object);
}

TEST(Version, RefusesWhatIsNotAVersion) {
  // For a missing field, the column is the closing brace where the parser noticed the gap. In
  // {"major":2021,"minor":0} the closing brace is character 24.
  EXPECT_EQ(error_of<Version>(R"({"major":2021,"minor":0})"), "missing field `revision` at line 1 column 24");
  EXPECT_EQ(error_of<Version>(R"({"minor":0})"), "missing field `major` at line 1 column 11");
  // Numbers are checked against the u16 range, so 70000 (above 65535) and -1 are value errors
  // reported at their last digit. A float or null is a type error instead.
  EXPECT_EQ(error_of<Version>(R"({"major":70000,"minor":0,"revision":1})"),
            "invalid value: integer `70000`, expected u16 at line 1 column 14");
  EXPECT_EQ(error_of<Version>(R"({"major":-1,"minor":0,"revision":1})"),
            "invalid value: integer `-1`, expected u16 at line 1 column 11");
  EXPECT_EQ(error_of<Version>(R"({"major":20.5,"minor":0,"revision":1})"),
            "invalid type: floating point `20.5`, expected u16 at line 1 column 13");
  EXPECT_EQ(error_of<Version>(R"({"major":null,"minor":0,"revision":1})"),
            "invalid type: null, expected u16 at line 1 column 13");
  // A short array is a length error at its closing bracket. A fourth element is not a length
  // error: reading stops after three, and the rest is trailing characters at column 11, the fourth
  // element.
  EXPECT_EQ(error_of<Version>("[2021,0]"), "invalid length 2, expected struct Version with 3 elements at line 1 column 8");
  EXPECT_EQ(error_of<Version>("[2021,0,1,2]"), "trailing characters at line 1 column 11");
  // The dotted text that display produces is not accepted back as input.
  EXPECT_EQ(error_of<Version>(R"("2021.0.1")"), "invalid type: string \"2021.0.1\", expected struct Version at line 1 column 10");
  EXPECT_EQ(error_of<Version>(R"({"major":1,"minor":0,"revision":1}x)"), "trailing characters at line 1 column 35");
}

// Every Endpoint member is optional, and an explicit null reads like an absent member. Object keys
// are hyphenated ("port-udp", "web-url-path") while the fields use underscores. Unknown members
// such as "extra" are skipped. The array form is positional: port, port-udp, web-url-path,
// protocol, address.
TEST(EndpointList, ReadsOptionalMembersAndShowsThemInTheDebugForm) {
  const auto list = json::parse<EndpointList>(R"({"endpoints":[{"port":8443},
      {"port":8443,"port-udp":null,"web-url-path":"/","protocol":"HTTP","address":"0.0.0.0","extra":[1]},
      [null,8443,null,"QUIC",null]]})");
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->endpoints.size(), 3u);
  EXPECT_EQ(list->endpoints[0], (Endpoint{.port = 8443,
                                          .port_udp = std::nullopt,
                                          .web_url_path = std::nullopt,
                                          .protocol = std::nullopt,
                                          .address = std::nullopt}));
  // The debug form wraps each optional as Some(...) or None and quotes strings.
  EXPECT_EQ(json::debug_value(*list),
            "EndpointList { endpoints: [Endpoint { port: Some(8443), port_udp: None, web_url_path: None, "
            "protocol: None, address: None }, Endpoint { port: Some(8443), port_udp: None, web_url_path: Some(\"/\"), "
            "protocol: Some(\"HTTP\"), address: Some(\"0.0.0.0\") }, Endpoint { port: None, port_udp: Some(8443), "
            "web_url_path: None, protocol: Some(\"QUIC\"), address: None }] }");
}

TEST(EndpointList, RefusesWhatIsNotAnEndpointList) {
  // The endpoints member is required and must be a sequence, so null and {} are both refused. The
  // array form of EndpointList needs exactly one element, here the list.
  EXPECT_EQ(error_of<EndpointList>(R"({"endpoints":null})"),
            "invalid type: null, expected a sequence at line 1 column 17");
  EXPECT_EQ(error_of<EndpointList>("{}"), "missing field `endpoints` at line 1 column 2");
  EXPECT_EQ(error_of<EndpointList>("[]"), "invalid length 0, expected struct EndpointList with 1 element at line 1 column 2");
  // A port written as a string is not coerced to a number. An Endpoint written as an array needs
  // all five positions, even when they are null.
  EXPECT_EQ(error_of<EndpointList>(R"({"endpoints":[{"port":"8443"}]})"),
            "invalid type: string \"8443\", expected u16 at line 1 column 28");
  EXPECT_EQ(error_of<EndpointList>(R"({"endpoints":[[8443]]})"),
            "invalid length 1, expected struct Endpoint with 5 elements at line 1 column 20");
}

// All four screenshot members are required. width and height are u32, so 4294967296, which is
// 2^32, is one past the largest accepted value.
TEST(SessionScreenshot, NeedsEveryMember) {
  const auto shot = json::parse<SessionScreenshot>(R"({"width":800,"height":600,"format":"PNG","base64":"iVBO"})");
  ASSERT_TRUE(shot) << shot.error().display();
  EXPECT_EQ(*shot, (SessionScreenshot{.width = 800, .height = 600, .format = "PNG", .base64 = "iVBO"}));
  EXPECT_EQ(error_of<SessionScreenshot>(R"({"width":800,"height":600,"format":"PNG"})"),
            "missing field `base64` at line 1 column 41");
  EXPECT_EQ(error_of<SessionScreenshot>(R"({"width":4294967296,"height":600,"format":"PNG","base64":""})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 19");
}

// A session that fails to read fails the whole list rather than being skipped. Column 92 is the
// closing brace of the second session, the object that lacks "owner".
TEST(SessionList, OneFailingSessionFailsTheList) {
  const auto list = json::parse<SessionList>(
      R"({"sessions":[{"id":"a","owner":"o","num-of-connections":0},{"id":"b","num-of-connections":0}]})");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().display(), "missing field `owner` at line 1 column 92");
  EXPECT_EQ(error_of<SessionList>("[]"), "invalid length 0, expected struct SessionList with 1 element at line 1 column 2");
}

}  // namespace
}  // namespace vekagent::vek
