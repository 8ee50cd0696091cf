#pragma once

// The HTTPS client of the registration and token calls: the broker's TLS settings, proxies
// from the environment and the system's proxy settings, redirects followed (at most 30, to
// https only, never carrying Basic credentials or a body to another origin) and no time limit.
// A cancelled await stops the transfer at once.

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "connector/connector_error.h"
#include "connector/tls.h"

namespace vekagent::connector {

class HttpClient {
 public:
  // POSTs a JSON body; answers the reply body as text, whatever the status. A redirect to
  // another origin ends the call instead of taking the body there.
  boost::asio::awaitable<Result<std::string, ConnectorError>> post_json(std::string url, std::string json) const;

  // POSTs no body, authenticated by HTTP Basic; answers the reply body as text, whatever
  // the status.
  boost::asio::awaitable<Result<std::string, ConnectorError>> post_with_basic_auth(std::string url,
                                                                                   std::string user,
                                                                                   std::string password) const;

 private:
  friend HttpClient build_http_client(const TrustStore&, boost::asio::any_io_executor, std::string);
  HttpClient(TlsConnector tls, boost::asio::any_io_executor blocking, std::string proxy_settings_key)
      : tls_(std::move(tls)), blocking_(std::move(blocking)), proxy_settings_key_(std::move(proxy_settings_key)) {}

  TlsConnector tls_;
  boost::asio::any_io_executor blocking_;
  std::string proxy_settings_key_;
};

// Builds the TLS connector (logging its mode) and a client that uses it; transfers run on
// `blocking`. The system's proxy settings are those kept under `proxy_settings_key`
// (platform/proxy_settings.h).
HttpClient build_http_client(const TrustStore& trust, boost::asio::any_io_executor blocking,
                             std::string proxy_settings_key);

}  // namespace vekagent::connector
