/*
 * Drives one run of the agent from the creation of the runtime to the exit. run_with_runtime
 * builds the runtime and pumps async_main on the calling thread; async_main picks the stop source
 * by mode, runs the bootstrap and hands over to run_agent. run_agent spawns the agent and a
 * watcher of the stop signal, which both report into one AgentOrStop, and loops on its next()
 * until the agent's result comes, passing a stop on as "abort". Teardown then releases each piece
 * in a fixed order.
 */
#include "service/run_loop.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "agent/agent.h"
#include "log/log.h"
#include "platform/console_output.h"
#include "platform/system_errors.h"
#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "runtime/task_group.h"
#include "service/log_target.h"
#include "service/run_loop_parts.h"
#include "service/stop_signal.h"

namespace vekagent::service {

namespace asio = boost::asio;
using agent_error::AgentError;

namespace {

// How long the end of the run waits at most for what the agent left on the io_context.
constexpr std::chrono::seconds kEndAllowance{2};

// How the agent's task ended, as the agent's result: an exception that escaped it ends the
// run like any agent error.
AgentResult agent_result(runtime::TaskOutcome<AgentResult> outcome) {
  // A task that returned hands back its own result; only an escaped exception takes the fallback
  // below.
  if (outcome) return std::move(*outcome);
  return unexpected(AgentError(AgentError::StdIOError{runtime::background_task_failed()}));
}

asio::awaitable<void> watch_stop(StopSignal* stop_signal, AgentOrStop* sources) {
  // When this is cancelled at the end of the run, the stop is never reported.
  co_await stop_signal->stopped();
  sources->stop_requested();
}

}  // namespace

AgentOrStop::AgentOrStop(const asio::any_io_executor& executor, runtime::UniformRandom random)
    : selector_(executor, runtime::steady_clock(), std::move(random)) {}

void AgentOrStop::agent_finished(AgentResult result) {
  // Kept until next() takes it; the wake means it is not missed if next() is not waiting yet.
  agent_result_ = std::move(result);
  selector_.wake();
}

void AgentOrStop::stop_requested() {
  // A flag rather than a count, so stops that come before next() takes one merge into one.
  stop_pending_ = true;
  selector_.wake();
}

asio::awaitable<Woken> AgentOrStop::next() {
  enum class Source { Agent, Stop };
  static constexpr std::array kSources{Source::Agent, Source::Stop};
  // When both are ready, the selector chooses between them with the given random source.
  const auto ready = [this](Source source) { return source == Source::Stop ? stop_pending_ : agent_result_waiting(); };
  const Source first = co_await selector_.first_ready(kSources, ready);
  if (first == Source::Stop) {
    // Cleared so that only a stop coming after this one is reported again.
    stop_pending_ = false;
    co_return Woken(StopEvent{});
  }
  auto result = std::move(*agent_result_);
  agent_result_.reset();
  co_return Woken(std::move(result));
}

asio::awaitable<AgentResult> run_agent(Bootstrapped started, AgentStarter start_agent, runtime::UniformRandom random) {
  const auto executor = co_await asio::this_coro::executor;
  AgentOrStop sources(executor, std::move(random));
  std::unique_ptr<StopSignal> stop_signal = std::move(started.stop_signal);
  auto channel = agent::abort_channel(executor);
  std::optional<agent::AbortSender> abort_sender(std::move(channel.first));
  runtime::TaskGroup<AgentResult> agent_task(
      executor, [&] { sources.agent_finished(agent_result(std::move(*agent_task.take()))); });
  agent_task.spawn(start_agent(std::move(started.config), std::move(channel.second)));
  runtime::TaskGroup<void> stop_watch(executor);
  stop_watch.spawn(watch_stop(stop_signal.get(), &sources));

  std::optional<AgentResult> result;
  while (!result) {
    Woken woken = co_await sources.next();
    if (auto* finished = std::get_if<AgentResult>(&woken)) {
      result = std::move(*finished);
    } else if (auto sent = abort_sender->send("abort"); !sent && !sources.agent_result_waiting()) {
      result = unexpected(AgentError(AgentError::MPSCError{sent.error()}));
    } else {
      // Also when the send was refused by an agent that ended in this same wake: its own
      // result, taken at the next wait, ends the loop.
      stop_signal.reset();  // a later stop has nothing more to ask of the agent; its watch has ended
    }
  }

  // The watch is cancelled before its stop signal is released, the agent is joined before the
  // abort sender is dropped, and the service guard goes before the log closes.
  co_await stop_watch.cancel_and_join();
  stop_signal.reset();
  co_await agent_task.cancel_and_join();
  abort_sender.reset();
  started.service_guard.reset();
  started.log_guard.reset();
  // Logged between the releases of the two log references, so the last release writes it out.
  if (!*result) LOG_ERROR(kRootLogTarget, "Agent returned error: {}", result->error().display());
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
    auto guard = WindowsServiceGuard::create(service->controller, std::move(channel.first), service->end);
    if (!guard) {
      channel.second.reset();
      // The log is not open yet, so a failure here can only go to standard error.
      platform::write_to_stderr(fmt::format("Error initializing agent service: {}\n", guard.error().display()));
      co_return unexpected(guard.error());
    }
    stop_signal = std::move(channel.second);
    service_guard.emplace(std::move(*guard));
  } else {
    stop_signal = console_interrupt(executor);
  }

  auto started = init_config_and_logging(std::move(stop_signal), std::move(service_guard), config_path);
  if (!started) {
    platform::write_to_stderr(
        fmt::format("Error loading the agent service configuration: {}\n", started.error().display()));
    co_return unexpected(started.error());
  }
  auto running = run_agent(std::move(*started), std::move(start_agent), runtime::system_random());
  co_return co_await std::move(running);
}

AgentResult run_with_runtime(std::optional<std::string> config_path, RunMode mode, AgentEntry start_agent) {
  std::optional<runtime::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const boost::system::system_error& failure) {
    const OsError error = platform::os_error_from(failure.code());
    platform::write_to_stderr(fmt::format("Runtime initialization failed: {}\n", error.display()));
    return unexpected(AgentError(AgentError::StdIOError{error}));
  }
  // Adapts the agent's entry to AgentStarter by binding in the runtime's blocking executor.
  AgentStarter on_pool = [entry = std::move(start_agent), blocking = runtime->blocking()](
                            std::shared_ptr<const config::Config> config, agent::AbortReceiver abort) {
    return entry(std::move(config), std::move(abort), blocking);
  };
  std::optional<AgentResult> result;
  asio::co_spawn(runtime->io(), async_main(std::move(config_path), mode, std::move(on_pool)),
                 [&](std::exception_ptr failure, AgentResult ended) {
                   // An exception that escaped async_main ends as the same error as one that
                   // escaped the agent.
                   result = failure ? agent_result(unexpected(failure)) : std::move(ended);
                 });
  // Handlers run one at a time until the completion above has stored a result, or until the
  // io_context has no work left.
  while (!result && runtime->io().run_one() > 0) {
  }
  // Everything of the agent has been joined. What can be left is brief: the reaping of children
  // killed at the end, as they exit, and the results of work on the pool that was given up.
  runtime->io().run_for(kEndAllowance);
  runtime.reset();
  return std::move(*result);
}

AgentResult run_in_console(std::optional<std::string> config_path) {
  return run_with_runtime(std::move(config_path), ConsoleMode{}, agent::start_agent);
}

void service_main(platform::ServiceControllerConnection& controller) {
  ServiceEnd end;
  // There is no config path, so the service uses the default configuration. The stopped report
  // comes after run_with_runtime, once the runtime and the log are released.
  const AgentResult result = run_with_runtime(std::nullopt, ServiceMode{controller, end}, agent::start_agent);
  end.report_stopped(result);
}

}  // namespace vekagent::service
