#include "host/metadata.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "http/plain_client.h"

namespace vekagent::host {

namespace {

// A control character in the token (a line break above all) would end the header it goes in and
// start another one of the service's choosing.
bool fits_in_header(std::string_view token) {
  return std::none_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

boost::asio::awaitable<Result<http::Reply, http::HttpError>> get_instance_metadata(
    std::string base_address, std::string path, boost::asio::any_io_executor blocking) {
  const http::PlainHttpClient client(std::move(base_address), kMetadataTimeLimit, std::move(blocking));
  std::vector<http::Header> token_headers{{"X-kiv-kd4-metadata-token-ttl-seconds", "21600"}};
  auto token = co_await client.put(std::string(kTokenPath), std::move(token_headers));
  if (!token) co_return unexpected(std::move(token.error()));
  if (!fits_in_header(token->body)) {
    co_return unexpected(http::HttpError("the metadata token holds a control character"));
  }
  std::vector<http::Header> headers{{"X-kiv-kd4-metadata-token", std::move(token->body)}};
  co_return co_await client.get(std::move(path), std::move(headers));
}

}  // namespace vekagent::host
