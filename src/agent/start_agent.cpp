#include "agent/agent.h"

namespace vekagent::agent {

boost::asio::awaitable<Result<void, AgentError>> start_agent([[maybe_unused]] std::shared_ptr<const config::Config> config,
                                                             AbortReceiver abort) {
  // Until the version probe, the host facts and the request work are wired in, the agent has
  // nothing to do but wait for the stop.
  co_await abort.receive();
  co_return unexpected(AgentError(AgentError::Aborted{}));
}

}  // namespace vekagent::agent
