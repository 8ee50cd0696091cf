#pragma once

// The cloud's instance metadata service: plain HTTP on the host's own link, read with a
// session token that is asked for afresh on every read.

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "http/http_error.h"
#include "http/transfer.h"

namespace vekagent::host {

inline constexpr std::string_view kTokenPath = "/latest/api/token";
inline constexpr std::string_view kIdentityDocumentPath = "/latest/dynamic/instance-identity/document";
inline constexpr std::string_view kLocalHostnamePath = "/latest/meta-data/local-hostname";

// For each of the two requests of a read, as a whole.
inline constexpr std::chrono::seconds kMetadataTimeLimit{5};

// PUTs for a session token at `base_address`, then GETs `path` with it; the reply of the GET
// whatever its status. The token is the PUT's reply body, whatever its status too.
boost::asio::awaitable<Result<http::Reply, http::HttpError>> get_instance_metadata(
    std::string base_address, std::string path, boost::asio::any_io_executor blocking);

}  // namespace vekagent::host
