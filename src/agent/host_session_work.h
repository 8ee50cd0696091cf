#pragma once

// The session's work on the real host: requests carried out through the display server's
// tool, reports from the host's facts, tags from the tag files.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "agent/session.h"
#include "host/host.h"

namespace vekagent::agent {

// Reads the host's facts once for the session (the collector is filled on the caller's
// thread); file work and transfers run on `blocking`.
std::shared_ptr<SessionWork> make_host_session_work(const SessionInputs& inputs, boost::asio::any_io_executor blocking,
                                                    host::HostSources sources = {});

}  // namespace vekagent::agent
