#pragma once

// One connection attempt to the broker: software statement, trusted certificate, access
// token (renewing the client registration once when the broker refuses the cached
// credentials), then the WebSocket.
//
// Stopping: cancel the awaiting coroutine (terminal cancellation). The attempt then ends at
// its current step, logs nothing more and completes by throwing asio's operation_aborted,
// as every cancelled await does; file work already handed to the blocking pool still runs
// to its end.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "config/config.h"
#include "connector/connector_error.h"
#include "connector/websocket.h"

namespace vekagent::connector {

// File work, transfers and name resolution run on `blocking`; the connection lives on the
// caller's executor.
boost::asio::awaitable<Result<BrokerHalves, ConnectorError>> connect_to_broker(
    std::shared_ptr<const config::Config> config, std::string server_id, boost::asio::any_io_executor blocking);

}  // namespace vekagent::connector
