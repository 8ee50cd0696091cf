// The plain HTTP client against a small HTTP server on 127.0.0.1: what goes over the wire,
// replies taken whatever their status, no redirect, no proxy, and the time limit.

#include "http/plain_client.h"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scoped_env.h"
#include "tiny_http_server.h"

namespace vekagent::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::raw_reply;
using testing::TinyHttpServer;

class PlainHttpClientTest : public ::testing::Test {
 protected:
  // The completion handler stores the result and ignores the exception pointer. io_ is run in 5 ms
  // slices until the result is set. restart is needed because run_for leaves the context stopped
  // once it runs out of work, which happens while the request is being handled on pool_. The 10 s
  // deadline throws, so a request that never ends fails the test instead of blocking it.
  Result<Reply, HttpError> run(boost::asio::awaitable<Result<Reply, HttpError>> task) {
    std::optional<Result<Reply, HttpError>> result;
    boost::asio::co_spawn(io_, std::move(task), [&](std::exception_ptr, Result<Reply, HttpError> value) {
      result = std::move(value);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the request never ended");
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
    return std::move(*result);
  }

  // Each call builds a fresh client aimed at the server's base address, with a 10 s limit unless
  // one is given.
  PlainHttpClient client(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return PlainHttpClient(server_.base_address(), limit, pool_.get_executor());
  }

  TinyHttpServer server_;
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{2};
};

TEST_F(PlainHttpClientTest, PutsWithoutABodyAndGetsWithTheGivenHeaders) {
  // The two replies are used in order, one for each of the two requests below.
  server_.answer(raw_reply("200 OK", "session-token"));
  server_.answer(raw_reply("200 OK", "{\"region\":\"r\"}\n"));

  const auto token = run(client().put("/latest/api/token", {{"X-kiv-kd4-metadata-token-ttl-seconds", "21600"}}));
  ASSERT_TRUE(token.has_value()) << token.error().display();
  EXPECT_EQ(token->status, 200);
  EXPECT_EQ(token->body, "session-token");
  const auto document = run(client().get("/latest/dynamic/instance-identity/document",
                                         {{"X-kiv-kd4-metadata-token", token->body}}));
  ASSERT_TRUE(document.has_value()) << document.error().display();
  EXPECT_EQ(document->body, "{\"region\":\"r\"}\n");

  // The raw request text shows that a PUT without a body still sends "Content-Length: 0", sends no
  // Content-Type, and passes each given header on as written.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], StartsWith("PUT /latest/api/token HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("\r\nX-kiv-kd4-metadata-token-ttl-seconds: 21600\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("\r\nContent-Length: 0\r\n"));
  EXPECT_THAT(requests[0], Not(HasSubstr("Content-Type")));
  EXPECT_THAT(requests[1], StartsWith("GET /latest/dynamic/instance-identity/document HTTP/1.1\r\n"));
  EXPECT_THAT(requests[1], HasSubstr("\r\nX-kiv-kd4-metadata-token: session-token\r\n"));
}

TEST_F(PlainHttpClientTest, TakesEveryReplyAsItIsAndFollowsNoRedirect) {
  // A 404 comes back as an ordinary Reply with its body, not as an HttpError.
  server_.answer(raw_reply("404 Not Found", "missing"));
  const auto missing = run(client().get("/a", {}));
  ASSERT_TRUE(missing.has_value()) << missing.error().display();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "missing");

  // The Location header points back at this server, so following it would use the second queued
  // reply. requests() counts every request since the server started: the earlier 404 plus this one
  // make 2, so nothing was followed.
  server_.answer(raw_reply("302 Found", "", fmt::format("Location: {}/elsewhere\r\n", server_.base_address())));
  server_.answer(raw_reply("200 OK", "followed"));
  const auto redirect = run(client().get("/b", {}));
  ASSERT_TRUE(redirect.has_value()) << redirect.error().display();
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(PlainHttpClientTest, UsesNoProxy) {
  testing::ScopedEnv env;
  // Nothing listens on port 1: a request that went through it would fail.
  env.set("http_proxy", "http://127.0.0.1:1");
  env.set("HTTP_PROXY", "http://127.0.0.1:1");
  env.set("ALL_PROXY", "http://127.0.0.1:1");
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);
  server_.answer(raw_reply("200 OK", "direct"));
  const auto reply = run(client().get("/c", {}));
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(reply->body, "direct");
}

TEST_F(PlainHttpClientTest, ASilentServerEndsTheRequestAtTheTimeLimit) {
  // No reply is queued, so the server stays silent. The 200 ms limit ends the request with a
  // timeout error, and the server saw exactly one request.
  const auto reply = run(client(std::chrono::milliseconds(200)).get("/silent", {}));
  ASSERT_FALSE(reply.has_value());
  EXPECT_THAT(reply.error().display(), StartsWith("Operation timed out after "));
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace vekagent::http
