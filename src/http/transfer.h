#pragma once

// One HTTP request made with libcurl on the blocking pool and awaited without blocking the
// caller's thread. A cancelled await ends the transfer at once (curl_multi_wakeup); a
// request never outlives what it owns.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "http/http_error.h"

namespace vekagent::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET", or a method that sends `body` ("POST", "PUT")
  std::string url;
  std::vector<Header> headers;  // a body goes without a content type unless one is given here
  std::string body;
  std::optional<std::pair<std::string, std::string>> basic_auth;  // user name and password
};

struct Reply {
  long status = 0;
  std::string body;  // the bytes as received
};

// How a transfer may travel.
struct TransferRules {
  struct Tls {
    // Applies the TLS settings to curl's context; false refuses the transfer.
    std::function<bool(SSL_CTX*)> configure;
    bool verify_peer = true;  // the certificate chain and the host name
  };
  std::optional<Tls> tls;  // none: plain HTTP only

  // Redirects followed: at most 30, to https only, Basic credentials kept from other origins.
  bool follow_redirects = false;
  // The body goes to the origin of the request's URL alone: a redirect elsewhere ends the
  // transfer before anything is sent there.
  bool body_stays_with_origin = false;
  // Proxies from the environment (HTTPS_PROXY, NO_PROXY … as curl reads them) and, for a scheme
  // the environment names none for, from the system's settings kept under `settings_key`
  // (http/proxy_choice.h). The settings choose for the request's URL; its redirects go the
  // same way.
  struct Proxies {
    std::string settings_key;
  };
  std::optional<Proxies> proxies;  // none: no proxy at all
  // For the whole request, connection included; none: no limit.
  std::optional<std::chrono::milliseconds> time_limit;
};

// Performs `request` on `blocking`. The reply is answered whatever its status.
boost::asio::awaitable<Result<Reply, HttpError>> perform(Request request, TransferRules rules,
                                                         boost::asio::any_io_executor blocking);

}  // namespace vekagent::http
