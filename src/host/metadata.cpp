#include "host/metadata.h"

#include <utility>
#include <vector>

#include "http/plain_client.h"

namespace vekagent::host {

boost::asio::awaitable<Result<http::Reply, http::HttpError>> get_instance_metadata(
    std::string base_address, std::string path, boost::asio::any_io_executor blocking) {
  const http::PlainHttpClient client(std::move(base_address), kMetadataTimeLimit, std::move(blocking));
  std::vector<http::Header> token_headers{{"X-kiv-kd4-metadata-token-ttl-seconds", "21600"}};
  auto token = co_await client.put(std::string(kTokenPath), std::move(token_headers));
  if (!token) co_return unexpected(std::move(token.error()));
  std::vector<http::Header> headers{{"X-kiv-kd4-metadata-token", std::move(token->body)}};
  co_return co_await client.get(std::move(path), std::move(headers));
}

}  // namespace vekagent::host
