/*
 * Runs the agent's main coroutine: it checks the display server tool's version, clears leftovers
 * of interrupted saves in the cache folder, obtains the server identity, and then runs broker
 * sessions in a loop. A session that ends with an agent error ends the agent; a connector error
 * leads to a pause before the next session, which the abort channel can cut short. File reads run
 * on the environment's blocking executor, and the pause takes its clock and random source from the
 * environment.
 */
#include "agent/agent.h"

#include <array>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "agent/broker_session.h"
#include "agent/log_target.h"
#include "cli/log_target.h"
#include "base/debug.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "runtime/selector.h"
#include "runtime/task_group.h"
#include "server_id/server_id.h"
#include "support/json_record.h"
#include "support/text_file.h"

namespace vekagent::agent {

namespace asio = boost::asio;
using agent_error::AgentError;

namespace {

// Two refusals of the token request in one attempt; the broker is not asked again for a long
// while, spread so that many agents do not come back at once.
constexpr std::chrono::seconds kUnauthorizedPause{1800};
// The draw env->random(kUnauthorizedSpread) is added to the pause in seconds; a draw of 600 gives
// 1800 + 600 = 2400 seconds.
constexpr uint64_t kUnauthorizedSpread = 1800;

// The line names the error that ended the agent: a start-up check's own, or the session's.
Result<void, AgentError> ended_by(const std::string& cause, AgentError error) {
  // The logged cause is the text the caller passed, not the AgentError's display; for a start-up
  // VekError the line lacks the "VEK Error: " prefix that AgentError::display adds.
  LOG_WARN(kLogTarget, "Unexpected agent error: \"{}\", exiting", cause);
  return unexpected(std::move(error));
}

Result<void, AgentError> start_failed(vek::VekError error) {
  // The text is taken before the error is moved into the AgentError.
  const std::string cause = error.display();
  return ended_by(cause, AgentError(AgentError::VekError{std::move(error)}));
}

// The state files of the cache folder are replaced through temporary files beside them; what
// an interrupted replacement left there is of no use.
asio::awaitable<void> remove_interrupted_saves(std::filesystem::path cache, asio::any_io_executor blocking) {
  // The path is captured by value so the blocking task owns its copy while this coroutine is
  // suspended.
  auto removing = [cache] {
    return Result<std::vector<std::filesystem::path>, OsError>(remove_interrupted_replacements(cache));
  };
  const auto removed = co_await runtime::run_blocking(std::move(blocking), std::move(removing));
  // A failed cleanup does not stop the start: it is dropped without a log line.
  if (!removed) co_return;
  for (const auto& path : *removed) {
    LOG_INFO(kLogTarget, "Removed the leftover of an interrupted save: {}", debug_path(path));
  }
}

// Whether the stop came before the pause ended.
asio::awaitable<bool> pause_or_abort(std::chrono::seconds pause, AgentEnvironment& env, AbortReceiver& abort) {
  const auto executor = co_await asio::this_coro::executor;
  runtime::Clock& clock = *env.clock;
  const runtime::Clock::time_point due = runtime::later_by(clock.now(), pause);
  runtime::Selector selector(executor, clock, env.random);
  // The watch task waits for the abort end to have something and wakes the selector, so
  // first_ready checks the ready predicate again.
  runtime::TaskGroup<void> abort_watch(executor, selector.waking());
  abort_watch.spawn(abort.wait_ready());
  enum class Pausing { Over, Abort };
  static constexpr std::array kSources{Pausing::Over, Pausing::Abort};
  // Abort is ready when the channel holds a text or has closed; Over is ready once the clock
  // reaches due.
  const auto ready = [&](Pausing source) { return source == Pausing::Abort ? abort.ready() : clock.now() >= due; };
  const Pausing first = co_await selector.first_ready(kSources, ready, due);
  // The waiting text or the close is taken here; its value is not used.
  if (first == Pausing::Abort) co_await abort.receive();
  // The watcher is cancelled and joined before returning, so it does not outlive the selector or
  // the receiver it refers to.
  co_await abort_watch.cancel_and_join();
  co_return first == Pausing::Abort;
}

}  // namespace

Result<vek::Version, vek::VekError> check_vek_version(Result<vek::Version, vek::VekError> reported) {
  using vek::VekError;
  if (!reported) {
    return unexpected(
        VekError(VekError::UnsupportedVersion{fmt::format("failed to obtain version ({})", reported.error().display())}));
  }
  const std::string debug = json::debug_value(*reported);
  LOG_DEBUG(cli::kLogTarget, "Version {}", debug);
  // Example: 2020.1 fails, while 2020.2 and 2021.0 pass; the revision is never compared.
  if (reported->major < 2020 || (reported->major == 2020 && reported->minor < 2)) {
    return unexpected(VekError(VekError::UnsupportedVersion{fmt::format("version {} is too old", debug)}));
  }
  return *reported;
}

asio::awaitable<Result<void, AgentError>> run_agent(std::shared_ptr<const config::Config> config, AbortReceiver abort,
                                                    std::shared_ptr<AgentEnvironment> env) {
  std::filesystem::path tool_path = config->agent.vek_root();
  // check_vek_version turns a failed query into UnsupportedVersion, so start_failed receives a
  // VekError either way.
  auto version = check_vek_version(co_await env->get_version(tool_path));
  if (!version) co_return start_failed(std::move(version.error()));

  co_await remove_interrupted_saves(config->agent.folders().cache, env->blocking);

  // The host's name, then its address, then what was stored, in this order.
  const std::filesystem::path server_id_file = config->agent.folders().cache_file_path(server_id::kFileName);
  const std::string host_name = env->host.host_name();
  const std::string address = env->host.ip_address();
  auto reading = [server_id_file] { return read_utf8_file(server_id_file); };
  // A failed read of the stored file is passed on as nullopt, the same as a missing file.
  auto stored = co_await runtime::run_blocking(env->blocking, std::move(reading));
  const auto server_id = server_id::obtain_server_id(stored ? std::optional(std::move(*stored)) : std::nullopt,
                                                     host_name, address, server_id_file);
  // Any identity failure is reported as a bare ServerId error, its detail dropped.
  if (!server_id) co_return start_failed(vek::VekError(vek::VekError::ServerId{}));
  LOG_INFO(kLogTarget, "Starting agent (VEK Version: {}, Server ID: {})", version->display(), *server_id);

  // The context is built once and shared by every broker session of the loop.
  const requests::AgentContext context{.tool = std::move(tool_path),
                                       .tool_version = *version,
                                       .server_id = *server_id,
                                       .config = config,
                                       .blocking = env->blocking};
  for (;;) {
    SessionError ended = co_await run_broker_session(context, env, abort);
    if (auto* agent = std::get_if<SessionError::Agent>(&ended.variant)) {
      const std::string cause = agent->error.display();
      co_return ended_by(cause, std::move(agent->error));
    }
    // Any ending that is not Agent is read as Connector.
    const auto& error = std::get<SessionError::Connector>(ended.variant).error;
    std::chrono::seconds pause = config->agent.broker_reconnection_interval();
    // A refused client waits the long spread pause instead of the configured reconnection
    // interval.
    if (error.is_unauthorized_client()) {
      pause = kUnauthorizedPause + std::chrono::seconds(env->random(kUnauthorizedSpread));
      LOG_WARN(kLogTarget, "Get token, second attempt failed, will try again in {} seconds", pause.count());
    } else {
      LOG_WARN(kLogTarget, "Agent failed to connect to broker: \"{}\", trying again to connect", error.display());
    }
    // An abort during the pause ends with Aborted; otherwise the loop starts another session, so
    // the coroutine never returns success.
    if (co_await pause_or_abort(pause, *env, abort)) co_return unexpected(AgentError(AgentError::Aborted{}));
  }
}

}  // namespace vekagent::agent
