#pragma once

// The asynchronous parts of the run loop, for the run loop itself and its tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/abort_channel.h"
#include "config/config.h"
#include "runtime/random.h"
#include "runtime/selector.h"
#include "service/bootstrap.h"
#include "service/run_loop.h"

namespace vekagent::service {

// Starts the agent on the shared configuration and the receiving end of abort_channel. The
// task it returns is polled on the run loop's thread.
using AgentStarter =
    std::function<boost::asio::awaitable<AgentResult>(std::shared_ptr<const config::Config>, agent::AbortReceiver)>;

// The agent's entry as the runtime starts it: an AgentStarter that is also given the
// runtime's blocking pool.
using AgentEntry = std::function<boost::asio::awaitable<AgentResult>(
    std::shared_ptr<const config::Config>, agent::AbortReceiver, boost::asio::any_io_executor blocking)>;

// Creates the runtime and runs async_main on the calling thread until it ends, the agent on
// the runtime's blocking pool.
AgentResult run_with_runtime(std::optional<std::string> config_path, RunMode mode, AgentEntry start_agent);

// Sets up the stop source (and in service mode the service guard), runs the bootstrap and
// then the agent; failures before the log is open go to standard error.
boost::asio::awaitable<AgentResult> async_main(std::optional<std::string> config_path, RunMode mode,
                                               AgentStarter start_agent);

// Runs the agent until it ends, passing the first stop on as "abort", then releases
// everything in order and logs an error result. `random` picks between the two when both are
// ready.
boost::asio::awaitable<AgentResult> run_agent(Bootstrapped started, AgentStarter start_agent,
                                              runtime::UniformRandom random);

struct StopEvent {};
using Woken = std::variant<AgentResult, StopEvent>;

// The agent's end and the stop source, each marked on the run loop's executor when it comes.
class AgentOrStop {
 public:
  AgentOrStop(const boost::asio::any_io_executor& executor, runtime::UniformRandom random);

  void agent_finished(AgentResult result);
  void stop_requested();
  // Whether the agent has ended and its result is still to be taken.
  bool agent_result_waiting() const { return agent_result_.has_value(); }

  // Waits until the agent has finished or a stop has come, and takes it; when both have, either.
  boost::asio::awaitable<Woken> next();

 private:
  runtime::Selector selector_;
  std::optional<AgentResult> agent_result_;
  bool stop_pending_ = false;
};

}  // namespace vekagent::service
