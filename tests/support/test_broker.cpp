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
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "test_certificates.h"

namespace vekagent::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Stream = websocket::stream<asio::ssl::stream<tcp::socket>>;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

class Peer : public TestBroker::WebSocketPeer {
 public:
  Peer(asio::any_io_executor executor, std::weak_ptr<Stream> stream)
      : executor_(std::move(executor)), stream_(std::move(stream)) {}

  void send_text(std::string text) override { send(true, std::move(text)); }
  void send_binary(std::string bytes) override { send(false, std::move(bytes)); }

  void send_ping() override {
    run([](Stream& stream) -> asio::awaitable<void> { co_await stream.async_ping({}, kAsTuple); });
  }

  // Completing the close needs the agent's answer, so the test is not made to wait for it.
  void close() override {
    asio::co_spawn(
        executor_,
        [stream = stream_]() -> asio::awaitable<void> {
          if (auto alive = stream.lock()) co_await alive->async_close(websocket::close_code::normal, kAsTuple);
        },
        asio::detached);
  }

  std::optional<Message> read(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !received_.empty() || ended_; });
    if (received_.empty()) return std::nullopt;
    Message message = std::move(received_.front());
    received_.pop_front();
    return message;
  }

  // Runs on the broker's thread for as long as the connection lasts.
  asio::awaitable<void> receive(std::shared_ptr<Stream> stream) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await stream->async_read(buffer, kAsTuple);
      std::lock_guard lock(mutex_);
      if (error) {
        ended_ = true;
        changed_.notify_all();
        co_return;
      }
      received_.push_back({stream->got_text(), beast::buffers_to_string(buffer.data())});
      buffer.consume(size);
      changed_.notify_all();
    }
  }

 private:
  void send(bool text, std::string payload) {
    run([text, payload = std::move(payload)](Stream& stream) -> asio::awaitable<void> {
      stream.text(text);
      co_await stream.async_write(asio::buffer(payload), kAsTuple);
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
        [stream = stream_, write = std::move(write)]() -> asio::awaitable<void> {
          if (auto alive = stream.lock()) co_await write(*alive);
        },
        [done](std::exception_ptr) { done->set_value(); });
    if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      throw std::runtime_error("the test broker did not send");
    }
  }

  asio::any_io_executor executor_;
  std::weak_ptr<Stream> stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Message> received_;
  bool ended_ = false;
};

}  // namespace

std::optional<std::string> TestBroker::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

class TestBroker::Server {
 public:
  explicit Server(Identity identity) {
    const auto& certificates = test_certificates();
    const PemIdentity& pem = identity == Identity::Loopback    ? certificates.loopback
                             : identity == Identity::WrongName ? certificates.wrong_name
                                                               : certificates.self_signed;
    tls_.use_certificate_chain(asio::buffer(pem.certificate));
    tls_.use_private_key(asio::buffer(pem.private_key), asio::ssl::context::pem);
    const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(loopback.protocol());
    acceptor_.bind(loopback);
    acceptor_.listen();
    asio::co_spawn(io_, accept_connections(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Server() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void reply(std::string path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[std::move(path)].push_back(std::move(reply));
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  std::shared_ptr<WebSocketPeer> next_websocket(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return !websockets_.empty(); })) return nullptr;
    auto peer = websockets_.front();
    websockets_.pop_front();
    return peer;
  }

 private:
  asio::awaitable<void> accept_connections() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(kAsTuple);
      if (error) co_return;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      asio::co_spawn(io_, serve(std::make_shared<Stream>(std::move(socket), tls_)), asio::detached);
    }
  }

  // HTTP requests, one after the other, until the connection ends or turns into a WebSocket.
  asio::awaitable<void> serve(std::shared_ptr<Stream> stream) {
    auto [handshake_error] = co_await stream->next_layer().async_handshake(asio::ssl::stream_base::server, kAsTuple);
    if (handshake_error) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      auto [read_error, size] = co_await http::async_read(stream->next_layer(), buffer, request, kAsTuple);
      if (read_error) co_return;
      const Reply reply = record_and_answer(request);
      if (reply.before_answer) reply.before_answer();
      if (reply.stall) {
        asio::steady_timer forever(io_, asio::steady_timer::time_point::max());
        co_await forever.async_wait(kAsTuple);
        co_return;
      }
      if (websocket::is_upgrade(request) && reply.status == 101) {
        auto [accept_error] = co_await stream->async_accept(request, kAsTuple);
        if (accept_error) co_return;
        auto peer = std::make_shared<Peer>(io_.get_executor(), stream);
        {
          std::lock_guard lock(mutex_);
          websockets_.push_back(peer);
        }
        changed_.notify_all();
        co_await peer->receive(std::move(stream));
        co_return;
      }
      http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      response.body() = reply.body;
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      auto [write_error, written] = co_await http::async_write(stream->next_layer(), response, kAsTuple);
      if (write_error || !request.keep_alive()) co_return;
    }
  }

  Reply record_and_answer(const http::request<http::string_body>& request) {
    Request recorded{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) recorded.headers.emplace_back(field.name_string(), field.value());
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
    auto& queued = replies_[std::string(path_of(request.target()))];
    if (queued.empty()) return Reply{404, {}, {}, false};
    Reply reply = std::move(queued.front());
    queued.pop_front();
    return reply;
  }

  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<Reply>, std::less<>> replies_;
  std::vector<Request> requests_;
  int connections_ = 0;
  std::deque<std::shared_ptr<WebSocketPeer>> websockets_;
};

TestBroker::TestBroker(Identity identity) : server_(std::make_unique<Server>(identity)) {}
TestBroker::~TestBroker() = default;

std::uint16_t TestBroker::port() const { return server_->port(); }
void TestBroker::reply(std::string path, Reply reply) { server_->reply(std::move(path), std::move(reply)); }
std::vector<TestBroker::Request> TestBroker::requests() const { return server_->requests(); }
int TestBroker::connections() const { return server_->connections(); }

std::vector<TestBroker::Request> TestBroker::requests_to(std::string_view path) const {
  std::vector<Request> matching;
  for (auto& request : server_->requests()) {
    if (path_of(request.target) == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::shared_ptr<TestBroker::WebSocketPeer> TestBroker::next_websocket(std::chrono::milliseconds wait) {
  return server_->next_websocket(wait);
}

}  // namespace vekagent::testing
