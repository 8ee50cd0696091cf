/*
 * Sends the broker's HTTPS POSTs through the generic transfer layer, applying the connector's TLS
 * settings to curl's context through a callback. Both public calls build a Request and go through
 * the same post helper, which sets the redirect, proxy and TLS rules and maps a failure to a
 * ConnectorError. On failure, the connector's own TLS error comes first, then the platform's
 * certificate refusal, then curl's message.
 */
#include "connector/http_client.h"

#include <memory>
#include <optional>

#include "base/debug.h"
#include "http/transfer.h"

namespace vekagent::connector {
namespace {

boost::asio::awaitable<Result<std::string, ConnectorError>> post(TlsConnector tls,
                                                                 boost::asio::any_io_executor blocking,
                                                                 std::string proxy_settings_key,
                                                                 http::Request request) {
  // The connector's own reason when it refuses curl's TLS context.
  auto tls_failure = std::make_shared<std::optional<ConnectorError>>();
  http::TransferRules rules;
  const bool verify = tls.strict();
  // The callback holds a copy of the connector and the shared slot. Returning false reports the
  // refusal to the transfer, and the stored error is what post returns.
  rules.tls = http::TransferRules::Tls{[tls, tls_failure](SSL_CTX* context) {
                                         auto configured = tls.configure(context);
                                         if (!configured) *tls_failure = std::move(configured.error());
                                         return configured.has_value();
                                       },
                                       verify};
  rules.follow_redirects = true;
  // A body (the registration's software statement) never goes on to another origin.
  rules.body_stays_with_origin = !request.body.empty();
  rules.proxies = http::TransferRules::Proxies{std::move(proxy_settings_key)};
  auto reply = co_await http::perform(std::move(request), std::move(rules), std::move(blocking));
  if (!reply) {
    // This is checked first: when configure failed, its error is returned in place of curl's
    // message.
    if (*tls_failure) co_return unexpected(std::move(**tls_failure));
    // curl names OpenSSL's reason; where the platform judged the broker, its own words stand there.
    if (auto refusal = tls.certificate_refusal()) {
      co_return unexpected(ConnectorError(ConnectorError::HttpClient{"SSL certificate problem: " + *refusal}));
    }
    co_return unexpected(ConnectorError(ConnectorError::HttpClient{reply.error().message()}));
  }
  // The body is returned whatever the HTTP status, converted lossily so that invalid UTF-8 does
  // not fail the call.
  co_return utf8_lossy(reply->body);
}

}  // namespace

HttpClient build_http_client(const TrustStore& trust, boost::asio::any_io_executor blocking,
                             std::string proxy_settings_key) {
  // The TLS connector is built here, so each client built logs its TLS mode once.
  return HttpClient(build_tls_connector(trust), std::move(blocking), std::move(proxy_settings_key));
}

boost::asio::awaitable<Result<std::string, ConnectorError>> HttpClient::post_json(std::string url,
                                                                                  std::string json) const {
  // The fields in order are method, URL, headers, body and Basic credentials; this request has no
  // credentials.
  http::Request request{"POST", std::move(url), {{"content-type", "application/json"}}, std::move(json), std::nullopt};
  co_return co_await post(tls_, blocking_, proxy_settings_key_, std::move(request));
}

boost::asio::awaitable<Result<std::string, ConnectorError>> HttpClient::post_with_basic_auth(
    std::string url, std::string user, std::string password) const {
  // There are no headers and no body; the user and password pair becomes the Basic credentials.
  http::Request request{"POST", std::move(url), {}, {}, std::make_pair(std::move(user), std::move(password))};
  co_return co_await post(tls_, blocking_, proxy_settings_key_, std::move(request));
}

}  // namespace vekagent::connector
