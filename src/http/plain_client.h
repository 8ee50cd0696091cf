#pragma once

// A plain HTTP client for a service on the host's own link (the cloud's metadata service):
// no TLS, no proxy and no redirect, so nothing it sends can leave for another host, and a
// time limit on each request as a whole.

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "http/http_error.h"
#include "http/transfer.h"

namespace vekagent::http {

class PlainHttpClient {
 public:
  // Requests go to `base_address` ("http://169.254.0.1") followed by their path.
  PlainHttpClient(std::string base_address, std::chrono::milliseconds time_limit,
                  boost::asio::any_io_executor blocking);

  boost::asio::awaitable<Result<Reply, HttpError>> get(std::string path, std::vector<Header> headers) const;
  // A PUT without a body.
  boost::asio::awaitable<Result<Reply, HttpError>> put(std::string path, std::vector<Header> headers) const;

 private:
  boost::asio::awaitable<Result<Reply, HttpError>> send(std::string method, std::string path,
                                                        std::vector<Header> headers) const;

  std::string base_address_;
  std::chrono::milliseconds time_limit_;
  boost::asio::any_io_executor blocking_;
};

}  // namespace vekagent::http
