/*
 * These tests cover a one-slot channel between a Sender and a Receiver bound to an io_context
 * executor. send is synchronous and fails with Full while the slot is taken, or with Disconnected
 * once the receiver is gone. receive is a coroutine that yields the queued message, or nullopt
 * once the slot is empty and the sender is gone. PendingReceive spawns one receive and records how
 * it ended. Most tests poll so the receive suspends on an empty slot, then send or cancel, then
 * run.
 */
#include "runtime/channel.h"

#include <exception>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vekagent::runtime {
namespace {

namespace asio = boost::asio;

// One receive, spawned on the context with a cancellation signal of the test's.
struct PendingReceive {
  // The completion captures this, so a PendingReceive must stay in place and outlive the context's
  // run. It is never copied or moved here.
  PendingReceive(asio::io_context& context, Receiver<std::string>& receiver) {
    asio::co_spawn(context, receiver.receive(),
                   asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr failure, std::optional<std::string> text) {
                     done = true;
                     // Any exception, including the one from a cancelled receive, counts as an
                     // abort, and received stays empty.
                     aborted = failure != nullptr;
                     if (!failure) received = std::move(text);
                   }));
  }
  asio::cancellation_signal cancel;
  bool done = false;
  bool aborted = false;
  std::optional<std::string> received;
};

TEST(OneSlotChannel, HoldsOneMessageAndRefusesOnceTheReceiverIsGone) {
  asio::io_context context;
  auto [sender, receiver] = one_slot_channel<std::string>(context.get_executor());
  EXPECT_FALSE(receiver.ready());
  ASSERT_TRUE(sender.send("abort"));
  EXPECT_TRUE(receiver.ready());
  // The first message still holds the single slot, so this send fails and "abort" is left
  // untouched.
  const auto full = sender.send("second");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().display(), "send failed because channel is full");
  EXPECT_EQ(full.error().debug(), "SendError { kind: Full }");

  PendingReceive receive(context, receiver);
  context.run();
  EXPECT_EQ(receive.received, "abort");
  EXPECT_FALSE(receiver.ready());

  { Receiver<std::string> gone = std::move(receiver); }
  const auto disconnected = sender.send("abort");
  ASSERT_FALSE(disconnected);
  EXPECT_EQ(disconnected.error().display(), "send failed because receiver is gone");
  EXPECT_EQ(disconnected.error().debug(), "SendError { kind: Disconnected }");
}

TEST(OneSlotChannel, AWaitingReceiveTakesTheNextMessageAndThenSeesTheEnd) {
  asio::io_context context;
  auto [sender, receiver] = one_slot_channel<std::string>(context.get_executor());
  // The sender is held in an optional so reset can drop it partway through the test.
  std::optional<Sender<std::string>> held(std::move(sender));
  PendingReceive first(context, receiver);
  // The slot is empty, so the receive suspends and poll returns with it still pending.
  context.poll();
  EXPECT_FALSE(first.done);
  ASSERT_TRUE(held->send("abort"));
  context.run();
  EXPECT_EQ(first.received, "abort");

  // A message queued before the sender goes is still delivered; after it, the end.
  ASSERT_TRUE(held->send("last"));
  // Dropping the sender does not discard the queued "last"; the receiver still reports it ready.
  held.reset();
  EXPECT_TRUE(receiver.ready());
  PendingReceive second(context, receiver);
  // The previous run returned once it ran out of work, which leaves the io_context stopped, so it
  // must be restarted before it can run again.
  context.restart();
  context.run();
  EXPECT_EQ(second.received, "last");
  PendingReceive third(context, receiver);
  context.restart();
  context.run();
  EXPECT_TRUE(third.done);
  // The third receive completes normally with nullopt: no failure, only the end of the channel.
  EXPECT_EQ(third.received, std::nullopt);
}

TEST(OneSlotChannel, ACancelledReceiveLeavesTheChannelAsItWas) {
  asio::io_context context;
  auto [sender, receiver] = one_slot_channel<std::string>(context.get_executor());
  {
    PendingReceive waiting(context, receiver);
    context.poll();
    waiting.cancel.emit(asio::cancellation_type::terminal);
    context.run();
    EXPECT_TRUE(waiting.aborted);
  }
  // Sent and cancelled in the same turn: the message stays queued for the next receive.
  PendingReceive waiting(context, receiver);
  context.restart();
  context.poll();
  // The send lands while the receive is suspended, but the cancellation is emitted before the
  // context runs. The receive aborts and the message stays in the slot.
  ASSERT_TRUE(sender.send("abort"));
  waiting.cancel.emit(asio::cancellation_type::terminal);
  context.run();
  EXPECT_TRUE(waiting.aborted);
  EXPECT_TRUE(receiver.ready());
  PendingReceive next(context, receiver);
  context.restart();
  context.run();
  EXPECT_EQ(next.received, "abort");
}

TEST(OneSlotChannel, ASenderOnAnotherThreadWakesTheReceiver) {
  asio::io_context context;
  auto [sender, receiver] = one_slot_channel<std::string>(context.get_executor());
  PendingReceive receive(context, receiver);
  context.poll();
  // The send comes from another thread, and the thread is joined before run, so the waiting
  // receive is woken through the context.
  std::thread([&sender = sender] { ASSERT_TRUE(sender.send("stop")); }).join();
  context.run();
  EXPECT_EQ(receive.received, "stop");
}

TEST(OneSlotChannel, ASenderMayOutliveTheReceiverAndItsIoContext) {
  std::optional<Sender<std::string>> sender;
  {
    asio::io_context context;
    auto channel = one_slot_channel<std::string>(context.get_executor());
    // Only the sender escapes the scope, so the receiver and the io_context are destroyed here
    // while the sender lives on.
    sender.emplace(std::move(channel.first));
  }
  const auto sent = sender->send("stop");
  ASSERT_FALSE(sent);
  // With both gone, send reports Disconnected. Destroying the sender afterwards must not touch the
  // freed io_context.
  EXPECT_EQ(sent.error(), SendError(SendError::Kind::Disconnected));
  sender.reset();
}

}  // namespace
}  // namespace vekagent::runtime
