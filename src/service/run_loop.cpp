#include "service/run_loop.h"

#include <cstdio>
#include <exception>
#include <span>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "agent/agent.h"
#include "log/log.h"
#include "platform/random.h"
#include "service/stop_signal.h"

namespace vekagent::service {

namespace asio = boost::asio;
using agent::AgentError;

namespace {

constexpr std::string_view kLogTarget = "vekdaridudazudividuzav";

// The agent's task, spawned on the run loop's executor so that it advances only while the
// run loop waits. Released before it has finished, its result is ignored and what is left of
// it is torn down with the runtime.
class AgentTask {
 public:
  AgentTask(const asio::any_io_executor& executor, asio::awaitable<AgentResult> agent, AgentOrStop& sources)
      : alive_(std::make_shared<bool>(true)) {
    asio::co_spawn(executor, std::move(agent),
                   [alive = alive_, &sources](std::exception_ptr failure, AgentResult result) {
                     if (!*alive) return;
                     if (failure) std::rethrow_exception(failure);
                     sources.agent_finished(std::move(result));
                   });
  }
  AgentTask(const AgentTask&) = delete;
  AgentTask& operator=(const AgentTask&) = delete;
  ~AgentTask() { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};

std::mt19937_64 seeded_random() {
  std::uint64_t seed = 0;
  platform::fill_random(std::as_writable_bytes(std::span(&seed, 1)));
  return std::mt19937_64(seed);
}

}  // namespace

AgentOrStop::AgentOrStop(const asio::any_io_executor& executor)
    : waker_(executor, asio::steady_timer::time_point::max()) {}

void AgentOrStop::agent_finished(AgentResult result) {
  agent_result_ = std::move(result);
  marked_ = true;
  waker_.cancel();
}

void AgentOrStop::stop_requested() {
  stop_pending_ = true;
  marked_ = true;
  waker_.cancel();
}

std::optional<Woken> AgentOrStop::take_ready(bool stop_first) {
  marked_ = false;
  for (const bool looking_at_stop : {stop_first, !stop_first}) {
    if (looking_at_stop && stop_pending_) {
      stop_pending_ = false;
      return Woken(StopEvent{});
    }
    if (!looking_at_stop && agent_result_) {
      auto result = std::move(*agent_result_);
      agent_result_.reset();
      return Woken(std::move(result));
    }
  }
  return std::nullopt;
}

asio::awaitable<void> AgentOrStop::marked() {
  while (!marked_) {
    waker_.expires_at(asio::steady_timer::time_point::max());
    co_await waker_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<Woken> wait_agent_or_stop(AgentOrStop& sources, std::mt19937_64& random) {
  for (;;) {
    const bool stop_first = std::bernoulli_distribution(0.5)(random);
    if (auto ready = sources.take_ready(stop_first)) co_return std::move(*ready);
    co_await sources.marked();
  }
}

asio::awaitable<AgentResult> run_agent(Bootstrapped started, AgentStarter start_agent, std::mt19937_64 random) {
  const auto executor = co_await asio::this_coro::executor;
  AgentOrStop sources(executor);
  std::unique_ptr<StopSignal> stop_signal = std::move(started.stop_signal);
  auto channel = agent::abort_channel(executor);
  std::optional<agent::AbortSender> abort_sender(std::move(channel.first));
  std::optional<AgentTask> agent_task;
  agent_task.emplace(executor, start_agent(std::move(started.config), std::move(channel.second)), sources);
  stop_signal->watch([&sources] { sources.stop_requested(); });

  std::optional<AgentResult> result;
  while (!result) {
    Woken woken = co_await wait_agent_or_stop(sources, random);
    if (auto* finished = std::get_if<AgentResult>(&woken)) {
      result = std::move(*finished);
    } else if (auto sent = abort_sender->send("abort"); !sent && !sources.agent_result_waiting()) {
      result = unexpected(AgentError(AgentError::MPSCError{sent.error()}));
    } else {
      // Also when the send was refused by an agent that ended in this same wake: its own
      // result, taken at the next wait, ends the loop.
      stop_signal.reset();  // a later stop has nothing more to ask of the agent
    }
  }

  stop_signal.reset();
  agent_task.reset();
  abort_sender.reset();
  started.service_guard.reset();
  started.log_guard.reset();
  if (!*result) LOG_ERROR(kLogTarget, "Agent returned error: {}", result->error().display());
  started.last_log_guard.reset();
  co_return std::move(*result);
}

asio::awaitable<AgentResult> async_main(std::optional<std::string> config_path, RunMode mode,
                                        AgentStarter start_agent) {
  const auto executor = co_await asio::this_coro::executor;
  std::unique_ptr<StopSignal> stop_signal;
  std::optional<WindowsServiceGuard> service_guard;
  if (auto* service = std::get_if<ServiceMode>(&mode)) {
    auto channel = stop_channel(executor);
    auto guard = WindowsServiceGuard::create(service->controller, std::move(channel.first));
    if (!guard) {
      channel.second.reset();
      fmt::print(stderr, "Error initializing agent service: {}\n", guard.error().display());
      co_return unexpected(guard.error());
    }
    stop_signal = std::move(channel.second);
    service_guard.emplace(std::move(*guard));
  } else {
    stop_signal = console_interrupt(executor);
  }

  auto started = init_config_and_logging(std::move(stop_signal), std::move(service_guard), config_path);
  if (!started) {
    fmt::print(stderr, "Error loading the agent service configuration: {}\n", started.error().display());
    co_return unexpected(started.error());
  }
  auto running = run_agent(std::move(*started), std::move(start_agent), seeded_random());
  co_return co_await std::move(running);
}

AgentResult run_with_runtime(std::optional<std::string> config_path, RunMode mode, AgentStarter start_agent) {
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace();
  } catch (const boost::system::system_error& failure) {
    const OsError error = OsError::from_code(failure.code().value());
    fmt::print(stderr, "Runtime initialization failed: {}\n", error.display());
    return unexpected(AgentError(AgentError::StdIOError{error}));
  }
  std::optional<AgentResult> result;
  asio::co_spawn(*runtime, async_main(std::move(config_path), mode, std::move(start_agent)),
                 [&](std::exception_ptr failure, AgentResult ended) {
                   if (failure) std::rethrow_exception(failure);
                   result = std::move(ended);
                   runtime->stop();
                 });
  runtime->run();
  runtime.reset();  // tears down an agent that was released before it finished
  return std::move(*result);
}

void service_main(platform::ServiceControllerConnection& controller) {
  run_with_runtime(std::nullopt, ServiceMode{controller}, agent::start_agent);
}

}  // namespace vekagent::service
