/*
 * Sends bodiless GET and PUT requests to one base address, handing each to perform with only a
 * time limit set in its rules.
 */
#include "http/plain_client.h"

namespace vekagent::http {

PlainHttpClient::PlainHttpClient(std::string base_address, std::chrono::milliseconds time_limit,
                                 boost::asio::any_io_executor blocking)
    : base_address_(std::move(base_address)), time_limit_(time_limit), blocking_(std::move(blocking)) {}

boost::asio::awaitable<Result<Reply, HttpError>> PlainHttpClient::get(std::string path,
                                                                      std::vector<Header> headers) const {
  co_return co_await send("GET", std::move(path), std::move(headers));
}

boost::asio::awaitable<Result<Reply, HttpError>> PlainHttpClient::put(std::string path,
                                                                      std::vector<Header> headers) const {
  co_return co_await send("PUT", std::move(path), std::move(headers));
}

boost::asio::awaitable<Result<Reply, HttpError>> PlainHttpClient::send(std::string method, std::string path,
                                                                       std::vector<Header> headers) const {
  Request request{std::move(method), base_address_ + path, std::move(headers), {}, std::nullopt};
  TransferRules rules;
  // Only the time limit is set here; every other transfer rule keeps its default.
  rules.time_limit = time_limit_;
  co_return co_await perform(std::move(request), std::move(rules), blocking_);
}

}  // namespace vekagent::http
