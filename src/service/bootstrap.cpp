/*
 * Runs the start-up steps in order: compute the folders, load the configuration from them, then
 * open the log file with the configured level and rotation. Every failure goes through one helper
 * that releases the stop signal and then the service guard before returning the error. The success
 * path hands all of these on in Bootstrapped.
 */
#include "service/bootstrap.h"

#include <string_view>

#include "base/debug.h"
#include "dirs/dirs.h"
#include "log/line_format.h"
#include "log/log.h"
#include "service/log_target.h"

namespace vekagent::service {

using agent_error::AgentError;

namespace {

log::LogFileSettings log_file_settings(const config::LogConfig& log) {
  // Maps the configuration's rotation word to the log's settings; the level is mapped separately
  // by the caller.
  return {log.directory(), log::rotation_from_word(log.rotation()), log.max_size(), log.rotate()};
}

}  // namespace

Result<Bootstrapped, AgentError> init_config_and_logging(std::unique_ptr<StopSignal> stop_signal,
                                                        std::optional<WindowsServiceGuard> service_guard,
                                                        const std::optional<std::string>& config_path) {
  const auto fail = [&](AgentError error) -> Result<Bootstrapped, AgentError> {
    stop_signal.reset();
    service_guard.reset();
    return unexpected(std::move(error));
  };

  auto folders = dirs::compute_dirs();
  if (!folders) return fail(AgentError(AgentError::DirsInitialziationError{folders.error()}));
  auto loaded = config::load_config(config_path, *folders);
  if (!loaded) return fail(AgentError(AgentError::AgentConfigurationError{loaded.error()}));
  auto config = std::make_shared<const config::Config>(std::move(*loaded));

  const log::Level level = log::level_from_word(config->log.level());
  auto log_guard = log::start_log_file(log_file_settings(config->log), level);
  if (!log_guard) {
    config.reset();
    return fail(AgentError(AgentError::StdIOError{log_guard.error()}));
  }
  // A second reference to the same writer, so the run loop can drop one, log its final line, then
  // drop the last.
  auto last_log_guard = *log_guard;

  LOG_DEBUG(kLogTarget, "{}", debug_pretty(config->debug()));
  return Bootstrapped{std::move(stop_signal), std::move(config), std::move(*log_guard), std::move(last_log_guard),
                      std::move(service_guard)};
}

}  // namespace vekagent::service
