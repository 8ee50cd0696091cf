/*
 * Implements TestBroker. A Server owns an io_context that runs on a thread of its own, and a
 * LoopbackServer that hands HTTP requests to answer() and accepted WebSockets to serve(). The
 * scripted replies, the recorded requests and the queue of new peers sit behind one mutex, which
 * the test's thread and the broker's thread share; a condition variable wakes next_websocket. Each
 * Peer runs the test's sends on the broker's thread and blocks until they finish. Its receive loop
 * moves the agent's messages into a queue that read() waits on.
 */
#include "test_broker.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "loopback_broker/server.h"
#include "test_certificates.h"

namespace vekagent::testing {
namespace {

namespace asio = boost::asio;
using loopback::WebSocket;
// A wait completed this way yields its error inside a tuple instead of throwing it.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

class Peer : public TestBroker::WebSocketPeer {
 public:
  // The socket is held weakly, so a Peer never keeps a finished connection alive; once it is gone,
  // sends and closes do nothing.
  Peer(asio::any_io_executor executor, std::weak_ptr<WebSocket> socket)
      : executor_(std::move(executor)), socket_(std::move(socket)) {}

  void send_text(std::string text) override { send(true, std::move(text)); }
  void send_binary(std::string bytes) override { send(false, std::move(bytes)); }

  void send_ping(std::string payload) override {
    run([payload = std::move(payload)](WebSocket& socket) -> asio::awaitable<void> { co_await socket.ping(payload); });
  }
  void send_pong(std::string payload) override {
    run([payload = std::move(payload)](WebSocket& socket) -> asio::awaitable<void> { co_await socket.pong(payload); });
  }

  // Completing the close needs the agent's answer, so the test is not made to wait for it.
  void close() override {
    asio::co_spawn(
        executor_,
        [socket = socket_]() -> asio::awaitable<void> {
          if (auto alive = socket.lock()) co_await alive->close();
        },
        asio::detached);
  }

  void go_silent() override {
    // The change is posted because silent_ is read only by receive() on the broker's thread, and
    // the socket must be touched there too.
    asio::post(executor_, [this] {
      silent_ = true;
      if (auto alive = socket_.lock()) alive->go_silent();
    });
  }

  std::optional<Message> read(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    // The wait ends on a new message or on the connection's end; messages queued before the end
    // are still handed out one by one, and only then does read() return nothing.
    changed_.wait_for(lock, wait, [&] { return !received_.empty() || ended_; });
    if (received_.empty()) return std::nullopt;
    Message message = std::move(received_.front());
    received_.pop_front();
    return message;
  }

  // Runs on the broker's thread for as long as the connection lasts.
  asio::awaitable<void> receive(std::shared_ptr<WebSocket> socket) {
    for (;;) {
      std::optional<WebSocket::Message> message = co_await socket->read();
      // When the read yields nothing after go_silent, the end is not reported: the coroutine parks
      // on a timer that never fires, so the connection stays open and unread.
      if (!message && silent_) {
        // Held open, unread, until the broker goes.
        asio::steady_timer never(executor_, asio::steady_timer::time_point::max());
        co_await never.async_wait(kAsTuple);
        co_return;
      }
      // The lock is taken only after the read has resumed, so it is never held across a
      // suspension.
      std::lock_guard lock(mutex_);
      if (!message) {
        ended_ = true;
        changed_.notify_all();
        co_return;
      }
      received_.push_back({message->text, std::move(message->payload)});
      changed_.notify_all();
    }
  }

 private:
  void send(bool text, std::string payload) {
    run([text, payload = std::move(payload)](WebSocket& socket) -> asio::awaitable<void> {
      co_await socket.send(text, payload);
    });
  }

  // Runs one write on the broker's thread and waits for it. The promise is shared because
  // the write may still finish after the wait has given up.
  template <class Write>
  void run(Write write) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::co_spawn(
        executor_,
        [socket = socket_, write = std::move(write)]() -> asio::awaitable<void> {
          if (auto alive = socket.lock()) co_await write(*alive);
        },
        [done](std::exception_ptr) { done->set_value(); });
    if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      throw std::runtime_error("the test broker did not send");
    }
  }

  asio::any_io_executor executor_;
  std::weak_ptr<WebSocket> socket_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Message> received_;
  bool ended_ = false;
  bool silent_ = false;  // the broker's thread's
};

// Maps each Identity to its certificate in the process-wide set; any value other than Loopback and
// WrongName gets the self-signed one.
const PemIdentity& identity_of(TestBroker::Identity identity) {
  const auto& certificates = test_certificates();
  return identity == TestBroker::Identity::Loopback    ? certificates.loopback
         : identity == TestBroker::Identity::WrongName ? certificates.wrong_name
                                                       : certificates.self_signed;
}

}  // namespace

class TestBroker::Server {
 public:
  // io_ is declared before server_ and thread_, so it exists when the server is built on it, and
  // the thread starts only once the server is complete.
  Server(Identity identity, std::string_view address)
      : server_(
            io_, identity_of(identity), 0, [this](Request request) { return answer(std::move(request)); },
            [this](std::shared_ptr<WebSocket> socket, Request) { return serve(std::move(socket)); }, address) {
    thread_ = std::thread([this] { io_.run(); });
  }

  // io_ is stopped and the thread joined before any member is destroyed, so no handler of the
  // server or of a Peer runs against freed state; stalled answers are never resumed.
  ~Server() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return server_.port(); }
  int connections() const { return server_.connections(); }

  void reply(std::string path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[std::move(path)].push_back(std::move(reply));
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::shared_ptr<WebSocketPeer> next_websocket(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Returns null when no peer arrives within the wait; otherwise each peer is handed out once,
    // in the order the connections were accepted.
    if (!changed_.wait_for(lock, wait, [&] { return !websockets_.empty(); })) return nullptr;
    auto peer = websockets_.front();
    websockets_.pop_front();
    return peer;
  }

 private:
  asio::awaitable<loopback::HttpReply> answer(Request request) {
    const Reply reply = record_and_pick(std::move(request));
    // The hook runs with the mutex already released, so it may call back into the broker, for
    // example to queue the next reply, without deadlocking.
    if (reply.before_answer) reply.before_answer();
    if (reply.stall) {
      // A stalled reply parks the coroutine on a timer that never fires, so no answer goes out and
      // the connection stays open until io_ stops.
      asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await forever.async_wait(kAsTuple);
    }
    co_return loopback::HttpReply{reply.status, reply.body, reply.headers};
  }

  asio::awaitable<void> serve(std::shared_ptr<WebSocket> socket) {
    auto peer = std::make_shared<Peer>(io_.get_executor(), socket);
    {
      std::lock_guard lock(mutex_);
      websockets_.push_back(peer);
    }
    // The notify comes after the lock is released; next_websocket checks the queue under the lock,
    // so no wake-up is lost.
    changed_.notify_all();
    // serve() lasts as long as the connection does, because receive() loops until the agent's side
    // has ended.
    co_await peer->receive(std::move(socket));
  }

  Reply record_and_pick(Request request) {
    std::lock_guard lock(mutex_);
    // operator[] makes an empty queue for a path that has no script, so the request is still
    // recorded and gets the 404 below: for example, an unscripted GET /x yields status 404 with an
    // empty body and no headers.
    auto& queued = replies_[std::string(request.path())];
    requests_.push_back(std::move(request));
    if (queued.empty()) return Reply{404, {}, {}, false};
    Reply reply = std::move(queued.front());
    queued.pop_front();
    return reply;
  }

  asio::io_context io_;
  loopback::LoopbackServer server_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<Reply>, std::less<>> replies_;
  std::vector<Request> requests_;
  std::deque<std::shared_ptr<WebSocketPeer>> websockets_;
};

TestBroker::TestBroker(Identity identity, std::string_view address)
    : server_(std::make_unique<Server>(identity, address)) {}
TestBroker::~TestBroker() = default;

std::uint16_t TestBroker::port() const { return server_->port(); }
void TestBroker::reply(std::string path, Reply reply) { server_->reply(std::move(path), std::move(reply)); }
std::vector<TestBroker::Request> TestBroker::requests() const { return server_->requests(); }
int TestBroker::connections() const { return server_->connections(); }

// Filters a copy of every request recorded so far, so later requests do not show up in the result.
std::vector<TestBroker::Request> TestBroker::requests_to(std::string_view path) const {
  std::vector<Request> matching;
  for (auto& request : server_->requests()) {
    if (request.path() == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::shared_ptr<TestBroker::WebSocketPeer> TestBroker::next_websocket(std::chrono::milliseconds wait) {
  return server_->next_websocket(wait);
}

}  // namespace vekagent::testing
