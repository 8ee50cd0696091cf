#pragma once

// The session's work on the real host: requests carried out through the display server's
// tool, reports from the host's facts, tags from the tag files.

#include <memory>

#include "agent/session_work.h"
#include "host/host.h"
#include "requests/agent_context.h"

namespace vekagent::agent {

// Reads the host's collector once for the session, on the caller's thread.
std::shared_ptr<SessionWork> make_host_session_work(const requests::AgentContext& context,
                                                    const host::HostSources& sources);

}  // namespace vekagent::agent
