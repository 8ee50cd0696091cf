// The session's cloud identity and DNS name: the cloud detection through the fake PowerShell,
// the metadata exchange against a loopback HTTP server (token PUT, then GET, each limited),
// and `nslookup` through the fake cmd for the host's injected address.

#include "host/host.h"

#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_programs.h"
#include "host/log_target.h"
#include "host/metadata.h"
#include "log_capture.h"
#include "run_coroutine.h"
#include "temp_dir.h"
#include "tiny_http_server.h"

namespace vekagent::host {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakePrograms;
using testing::LogCapture;
using testing::raw_reply;
using testing::run_coroutine;
using testing::TinyHttpServer;
using Arguments = std::vector<std::string>;
using Level = log::Level;
using platform::InterfaceAddress;
using platform::Ipv4Entry;

// The product answer PowerShell gives on a cloud instance. Its UUID holds "KD4", which the
// detection finds once the UUID is lower-cased. The CRLF line ends and padded layout make the
// reader handle pretty-printed JSON.
const std::string kCloudProduct = "{\r\n    \"UUID\":  \"ec2e1b4a-0000-KD4-77ab\"\r\n}\r\n";
// A UUID with no "kd4" in it in any case, so a host given this answer counts as off the cloud.
const std::string kOtherProduct = "{\"UUID\":\"4C4C4544-0053-3510-8052-B4C04F4D3032\"}";

InterfaceAddress v4(std::array<uint8_t, 4> address) {
  return {"eth0", Ipv4Entry{.address = address, .netmask = {255, 255, 255, 0}, .broadcast = std::nullopt}};
}

// Turns a fixed list into an interface lister. The lambda captures the vector by value, so each
// call returns the same entries and never an OsError.
utils::InterfaceLister listing(std::vector<InterfaceAddress> entries) {
  return [entries] { return Result<std::vector<InterfaceAddress>, OsError>(entries); };
}

// Every test starts with PowerShell answering the cloud product, a loopback metadata server and a
// temporary system root. A later answer_product call takes the place of the first answer, as
// EachStepAsksAfreshWhetherTheHostIsACloudInstance relies on.
class CloudFacts : public ::testing::Test {
 protected:
  CloudFacts() { answer_product(kCloudProduct); }

  // Registers the exact PowerShell command line the cloud check runs; `output` is what the fake
  // prints on stdout for it.
  void answer_product(const std::string& output) const {
    fakes_.answer("powershell", {{.args = {"/C", "Get-CimInstance -ClassName win32_ComputerSystemProduct | select "
                                                 "UUID | ConvertTo-JSON"},
                                  .out = output}});
  }

  Host make_host(std::vector<InterfaceAddress> interfaces = {v4({127, 0, 0, 1}), v4({10, 0, 0, 7})},
                 SessionFacts left_over = {}) const {
    return Host(HostSources{.system_root = root_.path(),
                            .metadata_address = server_.base_address(),
                            .list_interfaces = listing(std::move(interfaces))},
                std::move(left_over));
  }
  // A host whose facts of an earlier step are still there.
  Host make_host(SessionFacts left_over) const { return make_host({v4({127, 0, 0, 1}), v4({10, 0, 0, 7})}, left_over); }

  // Each update is a coroutine run to completion on the two-thread pool, so session_facts is read
  // only after the update has finished.
  void update_kiv_info(Host& host) { run_coroutine(host.update_kiv_info(pool_.get_executor())); }
  void update_dns_name(Host& host) { run_coroutine(host.update_dns_name(pool_.get_executor())); }

  // pool_ is declared last, so it is destroyed first, before the server and the fake programs.
  FakePrograms fakes_;
  TinyHttpServer server_;
  testing::TempDir root_;
  boost::asio::thread_pool pool_{2};
};

// The first queued reply is the token and the second is the identity document. The PUT asks for a
// 21600-second token, and the GET carries the returned "token-1" back in its header.
TEST_F(CloudFacts, KivInfoComesFromTheIdentityDocumentReadWithAFreshToken) {
  server_.answer(raw_reply("200 OK", "token-1"));
  server_.answer(raw_reply("200 OK", R"({"region":"eu-west-1","imageId":"ami-1","accountId":"123"})"));
  Host host = make_host();
  LogCapture log;
  update_kiv_info(host);

  // The fields are instance type, instance id, region and image id, so only region and imageId are
  // filled here. accountId has no field and is dropped.
  EXPECT_EQ(host.session_facts().kiv_info, (KivInfo{std::nullopt, std::nullopt, "eu-west-1", "ami-1"}));
  EXPECT_EQ(log.lines_of(kLogTarget),
            (std::vector<LogCapture::Line>{{Level::Info, kLogTarget, "Kd4 machine: querying PXLR"}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], StartsWith("PUT /latest/api/token HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("\r\nX-kiv-kd4-metadata-token-ttl-seconds: 21600\r\n"));
  EXPECT_THAT(requests[1], StartsWith("GET /latest/dynamic/instance-identity/document HTTP/1.1\r\n"));
  EXPECT_THAT(requests[1], HasSubstr("\r\nX-kiv-kd4-metadata-token: token-1\r\n"));
}

// Each token holds a CR, LF, 0x01 or DEL, so the update stops after the PUT and never puts the
// token into a header line. Each loop gets its own server so its request count starts at zero.
TEST_F(CloudFacts, ATokenWithAControlCharacterIsNeverSent) {
  for (const char* token : {"token\r\nX-Other: 1", "token\n", "tok\x01en", "tok\x7f"}) {
    TinyHttpServer server;
    server.answer(raw_reply("200 OK", token));
    // Built directly rather than through make_host, so it points at this loop's own server instead
    // of the fixture's.
    Host host(HostSources{.system_root = root_.path(), .metadata_address = server.base_address()});
    LogCapture log;
    update_kiv_info(host);
    EXPECT_EQ(host.session_facts().kiv_info, std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u) << "the read that would carry the token was made";
    EXPECT_EQ(log.lines_of(kLogTarget).back(),
              (LogCapture::Line{Level::Warn, kLogTarget,
                                "Error retrieving kiv metadata: the metadata token holds a control character"}));
  }
}

// The status line is ignored. The 403 body still becomes the token, and the 404 body "{}" parses
// to an empty KivInfo rather than to no KivInfo.
TEST_F(CloudFacts, RepliesAreTakenWhateverTheirStatus) {
  server_.answer(raw_reply("403 Forbidden", "token-403"));
  server_.answer(raw_reply("404 Not Found", "{}"));
  Host host = make_host();
  update_kiv_info(host);
  EXPECT_EQ(host.session_facts().kiv_info, KivInfo{});
  EXPECT_THAT(server_.requests().at(1), HasSubstr("\r\nX-kiv-kd4-metadata-token: token-403\r\n"));
}

// The document gives the region under both of its keys, so parsing fails. The stale kiv_info
// seeded through left_over is cleared, not kept. Column 26 is the closing quote of `"kiv_region"`.
TEST_F(CloudFacts, AnIdentityDocumentThatCannotBeReadLeavesNoKivInfo) {
  server_.answer(raw_reply("200 OK", "token"));
  server_.answer(raw_reply("200 OK", R"({"region":"a","kiv_region":"b"})"));
  Host host = make_host(SessionFacts{.kiv_info = KivInfo{std::nullopt, "left over", std::nullopt, std::nullopt}, .dns_name = std::nullopt});
  LogCapture log;
  update_kiv_info(host);
  EXPECT_EQ(host.session_facts().kiv_info, std::nullopt);
  EXPECT_EQ(log.lines_of(kLogTarget),
            (std::vector<LogCapture::Line>{
                {Level::Info, kLogTarget, "Kd4 machine: querying PXLR"},
                {Level::Warn, kLogTarget,
                 "Error retrieving kiv metadata: the identity document cannot be read: duplicate field `kiv_region` "
                 "at line 1 column 26"}}));
}

// No reply is queued, so the token PUT hangs until the limit ends it. The message is matched only
// by its start.
TEST_F(CloudFacts, ASilentMetadataServiceEndsEachRequestAtTheLimit) {
  Host host = make_host();
  LogCapture log;
  update_kiv_info(host);
  EXPECT_EQ(host.session_facts().kiv_info, std::nullopt);
  const auto lines = log.lines_of(kLogTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].level, Level::Warn);
  EXPECT_THAT(lines[1].message, StartsWith("Error retrieving kiv metadata: Operation timed out after 5"));
  EXPECT_EQ(server_.requests().size(), 1u);  // the token was never given, so no GET followed
}

// With the non-cloud UUID, the update logs one line and clears the KivInfo{} left over from
// before. It never connects to the server.
TEST_F(CloudFacts, OffTheCloudNothingIsAskedOfTheMetadataService) {
  answer_product(kOtherProduct);
  Host host = make_host(SessionFacts{.kiv_info = KivInfo{}, .dns_name = std::nullopt});
  LogCapture log;
  update_kiv_info(host);
  EXPECT_EQ(host.session_facts().kiv_info, std::nullopt);
  EXPECT_EQ(log.lines_of(kLogTarget),
            (std::vector<LogCapture::Line>{{Level::Info, kLogTarget, "Not Kd4 machine: will not query PXLR"}}));
  EXPECT_TRUE(server_.requests().empty());
}

// The body's trailing newline stays in dns_name, because the received text is not trimmed. cmd is
// never run on the cloud path.
TEST_F(CloudFacts, OnTheCloudTheDnsNameIsTheLocalHostnameExactlyAsReceived) {
  server_.answer(raw_reply("200 OK", "token-2"));
  server_.answer(raw_reply("200 OK", "ip-10-0-0-7.eu-west-1.compute.internal\n"));
  Host host = make_host();
  LogCapture log;
  update_dns_name(host);
  EXPECT_EQ(host.session_facts().dns_name, "ip-10-0-0-7.eu-west-1.compute.internal\n");
  EXPECT_EQ(log.lines_of(kLogTarget),
            (std::vector<LogCapture::Line>{{Level::Info, kLogTarget, "KD4 machine: querying PXLR"}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1], StartsWith("GET /latest/meta-data/local-hostname HTTP/1.1\r\n"));
  EXPECT_THAT(requests[1], HasSubstr("\r\nX-kiv-kd4-metadata-token: token-2\r\n"));
  EXPECT_TRUE(fakes_.calls("cmd").empty());
}

// Only the token is queued, so the local-hostname GET reaches the server but gets no reply. The
// limit ends it, two requests are counted, and the stale "left over" name is cleared.
TEST_F(CloudFacts, ALocalHostnameThatNeverComesLeavesNoDnsName) {
  server_.answer(raw_reply("200 OK", "token"));
  Host host = make_host(SessionFacts{.kiv_info = std::nullopt, .dns_name = "left over"});
  LogCapture log;
  update_dns_name(host);
  EXPECT_EQ(host.session_facts().dns_name, std::nullopt);
  const auto lines = log.lines_of(kLogTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1].message, StartsWith("Error retrieving dns name: Operation timed out after 5"));
  EXPECT_EQ(server_.requests().size(), 2u);
}

// The first update sees the cloud product. The second runs after PowerShell switches to the
// non-cloud answer and takes the nslookup path, so the detection is repeated on each step. The
// KivInfo from step one survives step two, and only step one's two requests reach the server.
TEST_F(CloudFacts, EachStepAsksAfreshWhetherTheHostIsACloudInstance) {
  server_.answer(raw_reply("200 OK", "token"));
  server_.answer(raw_reply("200 OK", R"({"instanceId":"i-1"})"));
  Host host = make_host();
  update_kiv_info(host);

  answer_product(kOtherProduct);
  // The first block of this output names the resolver. The dns_name must come from the Name: line
  // in the second block.
  fakes_.answer("cmd", {{.out = "Server:  dns.example.com\r\nAddress:  10.0.0.1\r\n\r\n"
                                "Name:    host7.example.com\r\nAddress:  10.0.0.7\r\n\r\n"}});
  LogCapture log;
  update_dns_name(host);

  EXPECT_EQ(host.session_facts().kiv_info, (KivInfo{std::nullopt, "i-1", std::nullopt, std::nullopt}));
  EXPECT_EQ(host.session_facts().dns_name, "host7.example.com");
  EXPECT_EQ(fakes_.calls("cmd"), (std::vector<Arguments>{{"/C", "nslookup 10.0.0.7"}}));
  EXPECT_EQ(log.lines_of(kLogTarget),
            (std::vector<LogCapture::Line>{
                {Level::Info, kLogTarget, "Not KD4 machine: will not query PXLR but will get dns_name from nslookup"}}));
  EXPECT_EQ(server_.requests().size(), 2u);
}

// With only loopback listed, no address is picked and the query falls back to 0.0.0.0. The fake's
// answer is then read as usual.
TEST_F(CloudFacts, WithoutAnAddressNslookupIsAskedAbout0000) {
  answer_product(kOtherProduct);
  fakes_.answer("cmd", {{.out = "Name:    localhost\r\n"}});
  Host host = make_host({v4({127, 0, 0, 1})});
  update_dns_name(host);
  EXPECT_EQ(fakes_.calls("cmd"), (std::vector<Arguments>{{"/C", "nslookup 0.0.0.0"}}));
  EXPECT_EQ(host.session_facts().dns_name, "localhost");
}

// On exit 1, the stderr text goes into a RuntimeError and its debug form, with \r\n escaped, is
// logged. The stdout is not parsed and no name is set.
TEST_F(CloudFacts, AFailedNslookupIsLoggedWithTheErrorsDebugForm) {
  answer_product(kOtherProduct);
  fakes_.answer("cmd", {{.out = "Server:  dns.example.com\r\n", .err = "*** can't find 10.0.0.7\r\n", .exit = 1}});
  Host host = make_host();
  LogCapture log;
  update_dns_name(host);
  EXPECT_EQ(host.session_facts().dns_name, std::nullopt);
  EXPECT_EQ(log.lines_of(kLogTarget).back(),
            (LogCapture::Line{Level::Warn, kLogTarget,
                              R"(Error running command to get dns name RuntimeError("*** can't find 10.0.0.7\r\n"))"}));
}

// parse_dns_name takes the result of running the command. A run error is logged in its debug form
// and gives nothing. Output is passed to the nslookup reader, which warns when there is no Name:
// line.
TEST(ParseDnsName, AFailedRunOrOutputWithoutTheHostsNameGivesNothing) {
  LogCapture log;
  const auto missing = std::filesystem::path("cmd");
  EXPECT_EQ(parse_dns_name(unexpected(windows::TaskError(windows::TaskError::FileIo{
                FileIoError{missing, OsError::from_kind(ErrorKind::TimedOut)}}))),
            std::nullopt);
  EXPECT_EQ(parse_dns_name(std::string("Server:  dns.example.com\nAddress:  10.0.0.1\n")), std::nullopt);
  EXPECT_EQ(parse_dns_name(std::string("Name:    host.example.com\n")), "host.example.com");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                R"(Error running command to get dns name FileIo(FileIoError { filename: "cmd", error: Kind(TimedOut) }))",
                "Error parsing stdout, unrecognized output pattern; output: Server:  dns.example.com\n"
                "Address:  10.0.0.1\n"}));
}

}  // namespace
}  // namespace vekagent::host
