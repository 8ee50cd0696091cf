/*
 * Connects the agent core to the real host. host_environment fills an AgentEnvironment with the
 * system's steady clock, the process's random source, a broker connector, the host's session work
 * and the tool's version reader. start_agent then runs the agent over that environment.
 */
#include "agent/agent.h"

#include "agent/host_session_work.h"
#include "cli/vek_cli.h"
#include "connector/connect.h"

namespace vekagent::agent {

namespace asio = boost::asio;

std::shared_ptr<AgentEnvironment> host_environment(asio::any_io_executor blocking) {
  auto env = std::make_shared<AgentEnvironment>();
  env->blocking = blocking;
  env->clock = std::make_shared<runtime::SteadyClock>();
  env->random = runtime::system_random();
  // The blocking executor is captured by value, so every connect call hands that same executor to
  // connect_to_broker along with the session's config and server id.
  env->connect = [blocking](std::shared_ptr<const config::Config> config, std::string server_id) {
    return connector::connect_to_broker(std::move(config), std::move(server_id), blocking);
  };
  env->make_work = make_host_session_work;
  env->get_version = cli::get_version;
  return env;
}

asio::awaitable<Result<void, agent_error::AgentError>> start_agent(std::shared_ptr<const config::Config> config,
                                                                  AbortReceiver abort, asio::any_io_executor blocking) {
  // The environment is built once per start, so every session of this run shares one clock, one
  // random generator and one connector.
  return run_agent(std::move(config), std::move(abort), host_environment(std::move(blocking)));
}

}  // namespace vekagent::agent
