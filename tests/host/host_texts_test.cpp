// Readers of what the host's programs print: adapters, logged-on users, the product and
// operating-system records, the identity document and nslookup's answer.

#include <gtest/gtest.h>

#include "host/cloud.h"
#include "host/gpus.h"
#include "host/users.h"
#include "log_capture.h"

namespace vekagent::host {
namespace {

using testing::LogCapture;


// Adapters come either as an array or as a single object, under either key set. Extra members such
// as Status are ignored, and a two-string array reads as one vendor and name pair. Each of the two
// later inputs fails the array read first, which is logged, before the single read takes it; that
// gives the two lines.
TEST(ReadGpus, ReadsAnArrayOrASingleObjectUnderEitherKeySet) {
  LogCapture log;
  EXPECT_EQ(read_gpus(R"j([{"AdapterCompatibility":"(Standard display types)","Name":"Basic"},
                           {"AdapterCompatibility":"NVIDIA","Name":"T4","Status":"OK"}])j"),
            (std::vector<GpuData>{{"(Standard display types)", "Basic"}, {"NVIDIA", "T4"}}));
  EXPECT_EQ(read_gpus("[]"), std::vector<GpuData>{});
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(read_gpus(R"({"vendor":"AMD","name":null})"), (std::vector<GpuData>{{"AMD", std::nullopt}}));
  EXPECT_EQ(read_gpus(R"(["AMD","MI25"])"), (std::vector<GpuData>{{"AMD", "MI25"}}));
  EXPECT_EQ(log.lines().size(), 2u);
}

// Empty input fails both the array read and the single read. Both errors are logged at Debug, and
// the result is nullopt rather than an empty list.
TEST(ReadGpus, LogsBothReadErrorsAndGivesNothing) {
  LogCapture log;
  EXPECT_EQ(read_gpus(""), std::nullopt);
  EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                             {log::Level::Debug, "vekdaridudazudividuzav::host",
                              R"(Error("EOF while parsing a value", line: 1, column: 0))"},
                             {log::Level::Debug, "vekdaridudazudividuzav::host",
                              R"(Error("EOF while parsing a value", line: 1, column: 0))"},
                         }));
  // A member under both of its keys fails the array and the single read alike.
  EXPECT_EQ(read_gpus(R"([{"vendor":"A","AdapterCompatibility":"B"}])"), std::nullopt);
  EXPECT_EQ(read_gpus(R"({"vendor":"A","AdapterCompatibility":"B"})"), std::nullopt);
  // A name given as a number fails both reads.
  EXPECT_EQ(read_gpus(R"({"Name":5})"), std::nullopt);
}

// Vendors are compared case-sensitively, so "Cirrus Logic" is dropped while "cirrus logic" stays.
// An adapter without a vendor is dropped, one without a name is kept, and the order is preserved.
TEST(FilterGpus, KeepsAdaptersWithAVendorThatIsNotIgnored) {
  const std::vector<GpuData> gpus{{"(Standard display types)", "Basic"},
                                  {std::nullopt, "No vendor"},
                                  {"Cirrus Logic", "5446"},
                                  {"cirrus logic", "5446"},
                                  {"NVIDIA", std::nullopt},
                                  {"NVIDIA", "T4"}};
  EXPECT_EQ(filter_gpus(gpus, kIgnoredGpuVendors),
            (std::vector<GpuData>{{"cirrus logic", "5446"}, {"NVIDIA", std::nullopt}, {"NVIDIA", "T4"}}));
  EXPECT_TRUE(filter_gpus({}, kIgnoredGpuVendors).empty());
}

// The header line is skipped. Each later line loses its leading whitespace and every leading '>',
// then its first word is taken. A blank line gives nothing, while a lone ">" gives an empty name.
// The non-ASCII spaces around jörg count as whitespace.
TEST(ParseQuserOutput, TakesTheFirstWordOfEachLineAfterTheHeader) {
  const std::string_view output =
      " USERNAME              SESSIONNAME        ID  STATE   IDLE TIME  LOGON TIME\r\n"
      ">administrator         console             1  Active      none   1/1/2024 9:00 AM\r\n"
      "   user2               rdp-tcp#0           2  Active          .  1/1/2024 9:05 AM\r\n"
      "\r\n"
      ">>x\n"
      ">\n"
      "user2 again\n"
      "\xE3\x80\x80\xE3\x80\x80jörg\xC2\xA0rest";
  EXPECT_EQ(parse_quser_output(output),
            (std::vector<std::string>{"administrator", "user2", "x", "", "user2", "jörg"}));
  EXPECT_EQ(parse_quser_output(" USERNAME  SESSIONNAME\r\n"), std::vector<std::string>{});
  EXPECT_EQ(parse_quser_output(""), std::vector<std::string>{});
}

// Only a top-level object with a string UUID under exactly "UUID" can match. Arrays, null or
// numeric UUIDs, a lower-case key, trailing text and invalid JSON all give false.
TEST(NamesKd4Product, LooksForKd4AnywhereInTheLowerCasedUuid) {
  EXPECT_TRUE(names_kd4_product(R"({"UUID":"EC2-KD4-1234"})"));
  EXPECT_TRUE(names_kd4_product(" {\"UUID\":\"abKd4cd\",\"Other\":[1]}\r\n"));
  EXPECT_FALSE(names_kd4_product(R"({"UUID":"4C4C4544-0053-3510-8052-B4C04F4D3032"})"));
  for (const std::string_view output : {"", "not json", R"([{"UUID":"kd4"}])", R"(["kd4"])", R"({"UUID":null})",
                                        R"({"UUID":4})", R"({"uuid":"kd4"})", R"({"UUID":"kd4"} x)"}) {
    EXPECT_FALSE(names_kd4_product(output)) << output;
  }
}

// Leading CRLF and padding are accepted. An array, even of equal entries, a bare string, a null or
// numeric Version, or a missing key all give nullopt.
TEST(ReadOsVersion, TakesTheVersionTextOfAnObject) {
  EXPECT_EQ(read_os_version("\r\n{\r\n    \"Version\":  \"10.0.17763\"\r\n}\r\n"), "10.0.17763");
  for (const std::string_view output : {"", R"([{"Version":"10.0"},{"Version":"10.0"}])", R"(["10.0"])",
                                        R"({"Version":null})", R"({"Version":10})", R"({})"}) {
    EXPECT_EQ(read_os_version(output), std::nullopt) << output;
  }
}

// The camelCase keys and the prefixed aliases fill the same fields, and unknown members such as
// accountId are ignored. A field given under both of its keys is refused as a duplicate, and the
// error points at the second key.
TEST(ParseKivInfo, ReadsEitherKeySetAndRefusesAMemberGivenTwice) {
  EXPECT_EQ(parse_kiv_info(R"({"instanceType":"t3.large","instanceId":"i-1","region":"eu-west-1","imageId":"ami-1",
                              "accountId":"123","devpayProductCodes":null,"version":"2017-09-30"})"),
            (KivInfo{"t3.large", "i-1", "eu-west-1", "ami-1"}));
  EXPECT_EQ(parse_kiv_info(R"({"region":"eu-west-1","kd4_image_id":"ami-1"})"),
            (KivInfo{std::nullopt, std::nullopt, "eu-west-1", "ami-1"}));
  EXPECT_EQ(parse_kiv_info("{}"), KivInfo{});
  // A four-element array fills instance type, instance id, region and image id in order, and null
  // leaves a field empty.
  EXPECT_EQ(parse_kiv_info(R"(["a",null,"c","d"])"), (KivInfo{"a", std::nullopt, "c", "d"}));
  const auto twice = parse_kiv_info(R"({"region":"a","kiv_region":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "duplicate field `kiv_region` at line 1 column 26");
  const auto text = parse_kiv_info(R"("text")");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "invalid type: string \"text\", expected struct KivInfo at line 1 column 6");
  // A number where a string is expected is refused.
  EXPECT_FALSE(parse_kiv_info(R"({"region":5})"));
}

// Only a Name: line is taken, with spaces or a tab before the name, so the resolver's Server:
// block is skipped. A name holding a space, or a vertical tab after "Name:", does not match. Each
// failing output is logged at Warn with the whole output appended.
TEST(DnsNameFromNslookup, TakesTheNameLineNotTheResolversLine) {
  LogCapture log;
  EXPECT_EQ(dns_name_from_nslookup("Server:  dns.example.com\r\nAddress:  10.0.0.1\r\n\r\n"
                                   "Name:    host7.example.com\r\nAddress:  10.0.0.7\r\n\r\n"),
            "host7.example.com");
  EXPECT_EQ(dns_name_from_nslookup("Name:\thost.example.com"), "host.example.com");
  EXPECT_TRUE(log.lines().empty());

  for (const std::string_view output : {"", "Server:  dns.example.com\nAddress:  10.0.0.1\n",
                                        "Server:  dns.example.com\nName:    host one\n",
                                        "Name:\vhost.example.com\n"}) {
    LogCapture warn;
    EXPECT_EQ(dns_name_from_nslookup(output), std::nullopt) << output;
    EXPECT_EQ(warn.lines(), (std::vector<LogCapture::Line>{
                                {log::Level::Warn, "vekdaridudazudividuzav::host",
                                 "Error parsing stdout, unrecognized output pattern; output: " + std::string(output)}}));
  }
}

}  // namespace
}  // namespace vekagent::host
