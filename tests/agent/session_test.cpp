/*
 * Drives whole broker sessions through the AgentCoreTest fixture and checks what the agent sends,
 * logs and asks of its scripted work. The set-up tests cover the connection request, the first
 * frame that decides the handshake, the response time limit, and stops made while connecting or
 * handshaking. The loop tests cover request answering, report and tag ticks on the manual clock,
 * missed and dropped ticks, failed sends, keep-alive pings, stops, tasks that throw, and clean-up
 * passes. Each test starts a session, moves the manual clock or the broker peer, and then runs the
 * io_context until the expected message or end arrives.
 */
#include <future>

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "request_id.h"
#include "session_fixture.h"
#include "text_between.h"

namespace vekagent::agent {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Message = testing::TestBroker::WebSocketPeer::Message;

using SessionSetUp = AgentCoreTest;

TEST_F(SessionSetUp, SendsTheConnectionRequestAndGoesOnOnceAccepted) {
  broker_.reply("/agent/messages", testing::TestBroker::accept_upgrade());
  start_session();
  run_until([&] { return (peer_ = broker_.next_websocket(std::chrono::milliseconds(1))) != nullptr; });
  const auto request = next_from_agent();
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->text);
  // The request identifier is random, so it is cut out of the payload and checked for format
  // before the full payload is compared.
  const auto id = testing::text_between(request->payload, R"("requestId":")", "\"");
  ASSERT_THAT(id, ::testing::Optional(testing::IsRequestId())) << request->payload;
  EXPECT_EQ(request->payload, R"({"connectionRequest":{"maxProtocolVersionSupported":0,"minProtocolVersionSupported":0,)"
                              R"("requestId":")" + *id + R"("}})");

  // Control frames before the response are passed over; a request in the accepting message
  // is not carried out.
  peer_->send_ping("first");
  // Neither control frame counts as the response, and the delete request carried next to the
  // acceptance gets no answer.
  peer_->send_pong("second");
  peer_->send_text(R"({"connectionResponse":{"connectionAccepted":true,"protocolVersion":7},)"
                   R"("deleteSessionRequest":{"sessionId":"s"}})");
  // The first message after acceptance is the first tick's report, which shows the protocol
  // version 7 offered by the broker did not stop the session.
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  // Host facts and the first tags read come before the loop, whose first wake has all three
  // timers due.
  ASSERT_GE(work_->calls.size(), 3u);
  // Only the first two calls are fixed; the first tick's report and tags read may start in either
  // order.
  EXPECT_THAT(std::vector(work_->calls.begin(), work_->calls.begin() + 2), ElementsAre("host facts", "tags"));
  EXPECT_THAT(work_->calls, Contains("report"));
  EXPECT_FALSE(session_ended());
}

struct HandshakeCase {
  const char* label;
  std::function<void(testing::TestBroker::WebSocketPeer&)> answer;
  // An empty ended_with marks an accepted handshake; any other value is the display text the
  // session must end with.
  std::string ended_with;  // empty: accepted
};

class Handshake : public AgentCoreTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, FirstFrameDecides) {
  broker_.reply("/agent/messages", testing::TestBroker::accept_upgrade());
  start_session();
  run_until([&] { return (peer_ = broker_.next_websocket(std::chrono::milliseconds(1))) != nullptr; });
  ASSERT_TRUE(next_from_agent());
  GetParam().answer(*peer_);
  // An accepted handshake is shown by the first report arriving.
  if (GetParam().ended_with.empty()) {
    EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
    return;
  }
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), GetParam().ended_with);
  // A failed handshake ends the session before host facts are collected.
  EXPECT_THAT(work_->calls, Not(Contains("host facts")));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Handshake,
    ::testing::Values(
        HandshakeCase{"binary", [](auto& peer) { peer.send_binary(R"({"connectionResponse":{"connectionAccepted":true}})"); }, ""},
        HandshakeCase{"rejected_with_reason",
                      [](auto& peer) {
                        // The broker's reject reason is carried into the end text; without one,
                        // the text reads "unknown reason".
                        peer.send_text(R"({"connectionResponse":{"connectionAccepted":false,"connectionRejectReason":"full up"}})");
                      },
                      "Handshake failed: full up"},
        HandshakeCase{"rejected_without_reason",
                      [](auto& peer) { peer.send_text(R"({"connectionResponse":{"connectionAccepted":false}})"); },
                      "Handshake failed: unknown reason"},
        HandshakeCase{"acceptance_absent", [](auto& peer) { peer.send_text(R"({"connectionResponse":{}})"); },
                      "Handshake failed: unknown reason"},
        HandshakeCase{"no_response", [](auto& peer) { peer.send_text("{}"); }, "Handshake failed: invalid message received"},
        HandshakeCase{"not_json", [](auto& peer) { peer.send_text("hello"); },
                      "JSON Error: expected value at line 1 column 1"},
        HandshakeCase{"binary_not_utf8", [](auto& peer) { peer.send_binary("\xff"); },
                      "WebSocket Error: invalid utf-8 sequence of 1 bytes from index 0"},
        HandshakeCase{"closed", [](auto& peer) { peer.close(); }, "JSON Error: EOF while parsing a value at line 1 column 0"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(SessionSetUp, GivesUpWaitingForTheResponseAfterTheLimit) {
  broker_.reply("/agent/messages", testing::TestBroker::accept_upgrade());
  start_session();
  run_until([&] { return (peer_ = broker_.next_websocket(std::chrono::milliseconds(1))) != nullptr; });
  ASSERT_TRUE(next_from_agent());
  // The response limit falls between one and two seconds of manual time: one second leaves the
  // session running, and the second one ends it.
  settle();  // the limit counts from the end of the send, which the agent may still be finishing
  clock_->advance(std::chrono::seconds(1));
  settle();
  EXPECT_FALSE(session_ended());
  clock_->advance(std::chrono::seconds(1));
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Handshake failed: timeout reached while waiting for Connection Response");
}

TEST_F(SessionSetUp, AStopWhileConnectingEndsTheAttempt) {
  // The broker never answers the upgrade, so the abort arrives while the agent is still
  // connecting.
  broker_.reply("/agent/messages", testing::TestBroker::stall());
  start_session();
  run_until([&] { return !broker_.requests().empty(); });
  ASSERT_TRUE(abort_sender_->send("abort"));
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Aborted");
  // The abort message is consumed, leaving the receiver with nothing ready.
  EXPECT_FALSE(abort_receiver_->ready());
}

TEST_F(SessionSetUp, AStopDuringTheHandshakeWaitsForTheLoop) {
  peer_ = accepted_session();
  ASSERT_TRUE(abort_sender_->send("abort"));
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Aborted");
  // The stop is taken only after the handshake, by which point host facts have already been
  // collected.
  EXPECT_THAT(work_->calls, Contains("host facts"));
}

using SessionLoop = AgentCoreTest;

TEST_F(SessionLoop, AnswersRequestsWhileTagsRefreshesRun) {
  // From the second read on, tag reads never end, so the first tick's read stays held while
  // requests are answered.
  work_->hold_tag_reads = true;
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  peer_->send_text("answer:first");
  // "none" and "fail" send nothing, so the next two messages are the answers to "first" and
  // "second"; the failure shows up only in the log.
  peer_->send_text("none");
  peer_->send_text("fail");
  peer_->send_text("answer:second");
  EXPECT_EQ(next_from_agent(), (Message{true, "first"}));
  EXPECT_EQ(next_from_agent(), (Message{true, "second"}));
  EXPECT_THAT(agent_log(),
              Contains("ERROR Error encountered when processing broker request: JSON Error: expected value at line 1 column 1"));
  // The first tick's read is the only held frame, so held_alive is 1.
  EXPECT_EQ(work_->held_alive, 1);  // the tags read of the first tick is still running
}

TEST_F(SessionLoop, ReportsEveryTickAndMakesUpMissedTicks) {
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  // The report interval is 30 s: after 29 s no new report exists, and one more second brings
  // report 2.
  clock_->advance(std::chrono::seconds(29));
  settle();
  EXPECT_EQ(work_->reports, 1);
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 2"}));
  // 90 s covers three periods, so three reports (3, 4 and 5) make up the missed ticks.
  clock_->advance(std::chrono::seconds(90));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 3"}));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 4"}));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 5"}));
  settle();
  EXPECT_EQ(work_->reports, 5);
  // 120 s of 5 s tags ticks, plus the read before the loop.
  EXPECT_EQ(work_->tag_reads, 26);
  // The last report carries the tags of a read that had finished by then.
  EXPECT_NE(work_->tags_seen_by_reports.back().front().value, "1");
}

TEST_F(SessionLoop, AReportThatCannotBeBuiltIsLoggedAndTheLoopGoesOn) {
  work_->fail_reports = true;
  peer_ = accepted_session();
  // Four calls means host facts, tags and at least the first tick's report attempt have happened.
  run_until([&] { return work_->calls.size() >= 4; });
  peer_->send_text("answer:still here");
  EXPECT_EQ(next_from_agent(), (Message{true, "still here"}));
  EXPECT_THAT(agent_log(),
              Contains("WARN Unable to construct update message: JSON Error: EOF while parsing a value at line 1 column 0"));
}

TEST_F(SessionLoop, NonTextualFramesAreLoggedAndIgnored) {
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  // The binary frame, the ping and the pong each add one ignore line, so 3 are counted.
  peer_->send_binary(R"({"deleteSessionRequest":{"sessionId":"s"}})");
  peer_->send_ping("p");
  peer_->send_pong("q");
  peer_->send_text("answer:after");
  EXPECT_EQ(next_from_agent(), (Message{true, "after"}));
  int ignored = 0;
  for (const auto& line : agent_log()) ignored += line == "INFO Non-textual message received from broker, ignoring";
  EXPECT_EQ(ignored, 3);
}

TEST_F(SessionLoop, TheBrokerClosingEndsTheSessionAndItsRequests) {
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  peer_->send_text("hold");
  peer_->send_text("hold");
  // Two held requests keep two frames alive; the broker then closes, and both frames must be
  // destroyed.
  run_until([&] { return work_->held_alive == 2; });
  peer_->close();
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Connection Closed");
  EXPECT_THAT(agent_log(), Contains("WARN Connection closed by broker"));
  run_until([&] { return work_->held_alive == 0; });
}

TEST_F(SessionLoop, ASendThatFailsEndsTheSession) {
  keep_alive_.write_limit = std::chrono::milliseconds(500);
  work_->hold_reports = true;
  // 64 << 20 is 64 MiB of padding, which lets a silent broker stall the write until the 500 ms
  // write limit ends it.
  work_->report_padding = 64 << 20;  // more than the connection can hold unread
  peer_ = accepted_session();
  run_until([&] { return !work_->tags_seen_by_reports.empty(); });
  // The broker stops reading while the report is built: the report cannot be written.
  peer_->go_silent();
  settle();
  // The report is released only after the broker has gone silent, so its send is the one that
  // fails.
  work_->release_report();
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Connection Closed");
  EXPECT_THAT(agent_log(),
              Contains("WARN Connection closed by broker with error: The socket was closed due to a timeout"));
}

TEST_F(SessionLoop, ABrokerThatGoesSilentIsPingedAndThenGivenUp) {
  keep_alive_.silence_limit = std::chrono::milliseconds(600);
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  // A broker that answers pings keeps the session through many silence limits.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  run_until([&] { return std::chrono::steady_clock::now() >= until || session_ended(); });
  EXPECT_FALSE(session_ended());
  peer_->go_silent();
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Connection Closed");
  EXPECT_THAT(agent_log(),
              Contains("WARN Connection closed by broker with error: The socket was closed due to a timeout"));
}

TEST_F(SessionLoop, AStopEndsTheSessionAndCancelsItsTasks) {
  work_->hold_tag_reads = true;
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  peer_->send_text("hold");
  // Two frames are held: the first tick's tag read and the "hold" request. Both must end after the
  // stop.
  run_until([&] { return work_->held_alive == 2; });
  ASSERT_TRUE(abort_sender_->send("abort"));
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Aborted");
  run_until([&] { return work_->held_alive == 0; });
}

TEST_F(SessionLoop, AReportThatOutlastsItsIntervalHoldsUpNoRequest) {
  work_->hold_reports = true;
  peer_ = accepted_session();
  run_until([&] { return !work_->tags_seen_by_reports.empty(); });  // the first report is being built
  // Three whole periods pass while the report is held, and twenty requests come meanwhile.
  for (int request = 0; request < 20; ++request) {
    // The clock moves 30 s at requests 0, 7 and 14, which is three whole report periods passed
    // while the report is held.
    if (request % 7 == 0) clock_->advance(std::chrono::seconds(30));
    peer_->send_text(fmt::format("answer:{}", request));
    EXPECT_EQ(next_from_agent(), (Message{true, std::to_string(request)}));
  }
  // No report has finished, yet every request was answered, so building a report does not hold up
  // request handling.
  EXPECT_EQ(work_->reports, 0);
  work_->hold_reports = false;
  work_->release_report();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  // The ticks that fell due while it was built were dropped: nothing follows until the next.
  settle();
  // Only the released report was ever started, so the ticks that fell due during it were dropped
  // rather than made up.
  EXPECT_EQ(work_->tags_seen_by_reports.size(), 1u);
  clock_->advance(std::chrono::seconds(30));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 2"}));
  settle();
  EXPECT_EQ(work_->reports, 2);
}

TEST_F(SessionLoop, AStopCompetesWithOtherReadySourcesAndIsTaken) {
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  settle();
  const size_t drawn_before = bounds_drawn_.size();
  // Every timer falls due and the stop comes in the same turn: the loop draws among them.
  clock_->advance(std::chrono::seconds(300));
  ASSERT_TRUE(abort_sender_->send("abort"));
  run_until([&] { return session_ended(); });
  EXPECT_EQ(session_end_text(), "Aborted");
  const std::vector<uint64_t> drawn(bounds_drawn_.begin() + static_cast<std::ptrdiff_t>(drawn_before),
                                    bounds_drawn_.end());
  // A draw with a bound of at least 2 shows the loop chose among several ready sources.
  EXPECT_THAT(drawn, Contains(::testing::Ge(2u)));
}

TEST_F(SessionLoop, TheLargestIntervalsTheLoaderAcceptsTickOnceEach) {
  // Each interval is the largest signed 64-bit value, which the configuration loader still
  // accepts.
  config_text_ = R"(version = "1"
[agent]
broker_host = "127.0.0.1"
broker_update_interval = 9223372036854775807
tags_update_interval = 9223372036854775807
resources_cleanup_interval = 9223372036854775807
[log]
)";
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  // One hundred years of manual time passes, but no interval's second tick falls due, so each
  // timer has ticked once.
  clock_->advance(std::chrono::hours(24 * 365 * 100));
  settle();
  EXPECT_EQ(work_->reports, 1);
  EXPECT_EQ(work_->tag_reads, 2);  // the read before the loop and the first tick's
  int passes = 0;
  for (const auto& line : agent_log()) passes += line == "DEBUG Resources cleanup started";
  EXPECT_EQ(passes, 1);
}

TEST_F(SessionLoop, ATaskThatThrowsEndsAloneAndTheSessionGoesOn) {
  work_->throw_tag_reads = true;
  work_->throw_cleanups = true;
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  peer_->send_text("throw");
  // Reports throw only during the next tick, and the flag is turned off again before the following
  // one.
  work_->throw_reports = true;
  clock_->advance(std::chrono::seconds(30));
  settle();
  work_->throw_reports = false;
  peer_->send_text("answer:still here");
  EXPECT_EQ(next_from_agent(), (Message{true, "still here"}));
  clock_->advance(std::chrono::seconds(30));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 2"}));
  EXPECT_FALSE(session_ended());
  const auto lines = agent_log();
  // Each kind of task has its own log line, and the session carried on past all four failures.
  for (const char* line : {"ERROR A request ended with an unexpected error: request broke",
                           "ERROR A server report ended with an unexpected error: report broke",
                           "ERROR A tags refresh ended with an unexpected error: tags broke",
                           "ERROR A resources clean-up ended with an unexpected error: clean-up broke"}) {
    EXPECT_THAT(lines, Contains(std::string(line)));
  }
}

TEST_F(SessionLoop, OneCleanUpPassAtATime) {
  std::filesystem::create_directories(config()->agent.folders().autorun_mapping);
  // The blocking pool's one thread is held, so the first pass cannot get past its listing.
  std::promise<void> release;
  // The blocking pool has one thread, and this task holds it until release is set.
  boost::asio::post(pool_, [held = release.get_future().share()] { held.wait(); });
  peer_ = accepted_session();
  EXPECT_EQ(next_from_agent(), (Message{true, "report 1"}));
  clock_->advance(std::chrono::seconds(60));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 2"}));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 3"}));
  const auto passes = [&] {
    int started = 0;
    for (const auto& line : agent_log()) started += line == "DEBUG Resources cleanup started";
    return started;
  };
  // Two more report ticks go by, yet only one pass has started, because a pass that is still stuck
  // holds back the next.
  EXPECT_EQ(passes(), 1);
  release.set_value();
  settle();
  clock_->advance(std::chrono::seconds(30));
  EXPECT_EQ(next_from_agent(), (Message{true, "report 4"}));
  // Once the pool is free, the first pass can finish and the next clean-up tick starts a second
  // pass.
  run_until([&] { return passes() == 2; });
}

}  // namespace
}  // namespace vekagent::agent
