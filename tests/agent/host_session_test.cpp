// Sessions that do their work on the host: the fake display-server tool and the host's own
// facts behind the loopback broker.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/host_session_work.h"
#include "fake_programs.h"
#include "process_probe.h"
#include "session_fixture.h"

namespace vekagent::agent {
namespace {

using Message = testing::TestBroker::WebSocketPeer::Message;

const std::string kScreenshotRequest =
    R"({"getScreenshotRequest":{"requestId":"r1","sessionId":"s1","format":"png","maxHeight":1,"maxWidth":1}})";

class HostSession : public AgentCoreTest {
 protected:
  HostSession() {
    tool_ = fakes_.tool();
    env_->make_work = make_host_session_work;
    env_->host.metadata_address = "http://127.0.0.1:9";  // never asked: the host is no cloud instance
  }

  testing::FakePrograms fakes_;
};

TEST_F(HostSession, ReportsTheHostAndAnswersFromTheTool) {
  peer_ = accepted_session();
  const auto report = next_from_agent();
  ASSERT_TRUE(report);
  EXPECT_THAT(report->payload, ::testing::StartsWith(R"({"sessionsUpdateRequest":{"vekServer":{)"));
  EXPECT_THAT(report->payload, ::testing::HasSubstr(R"({"name":"vek:os-family","value":"windows"})"));

  peer_->send_text(kScreenshotRequest);
  EXPECT_EQ(next_from_agent(),
            (Message{true, R"({"getScreenshotResponse":{"vekSessionScreenshot":{"imageData":"iVBORw0KGgo=",)"
                           R"("imageFormat":"png","sessionId":"s1"},"requestId":"r1","result":{"success":true}}})"}));
}

TEST_F(HostSession, TheBrokerClosingKillsTheToolOfARunningRequest) {
  fakes_.answer("vek", {{.args = {"get-screenshot"}, .hang = true}});
  peer_ = accepted_session();
  ASSERT_TRUE(next_from_agent());  // the first report
  peer_->send_text(kScreenshotRequest);
  // The tool has answered every call, the screenshot last, and now waits.
  run_until([&] {
    const auto calls = fakes_.calls("vek");
    return !calls.empty() && calls.back().front() == "get-screenshot" && fakes_.pids("vek").size() == calls.size();
  });
  const int tool = fakes_.pids("vek").back();
  ASSERT_TRUE(testing::process_exists(tool));

  peer_->close();
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Connection Closed");
  run_until([&] { return testing::process_is_gone(tool); });  // killed and reaped
}

}  // namespace
}  // namespace vekagent::agent
