// The create-session request: the host prepared for the new session (init file, autorun
// file with its logon tasks, permissions file), the session created, and read back.

#include <utility>
#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/agent_version.h"
#include "base/path_text.h"
#include "cli/vek_cli.h"
#include "log/log.h"
#include "requests/argument_checks.h"
#include "requests/requests.h"
#include "requests/saved_permissions_file.h"
#include "vek/allowed_file.h"
#include "vek/log_target.h"
#include "windows/tasks.h"

namespace vekagent::requests {

namespace asio = boost::asio;
using vek::VekError;

namespace {

// `initFile`, or else the deprecated `initScriptPath`, accepted only inside the init folder.
Result<std::optional<std::string>, VekError> resolve_init_file(const broker::CreateSessionRequest& request,
                                                              const config::AgentConfig& config) {
  // initFile takes priority: the deprecated member is used only when initFile is absent, so a
  // request holding both follows initFile and logs no warning.
  if (!request.init_file && request.init_script_path) {
    LOG_WARN(vek::kLogTarget,
             "Using DEPRECATED parameter InitFilePath for createSession, please start using the new parameter "
             "InitFile");
    return vek::resolve_allowed_file(request.init_script_path, config.init_folder());
  }
  return vek::resolve_allowed_file(request.init_file, config.init_folder());
}

// A task's refusal of a value is the request's: the broker sees it as an invalid parameter.
VekError session_setup_error(windows::TaskError error) {
  // Only the InvalidArgument alternative becomes a broker parameter error; every other task
  // failure is wrapped whole as a session-setup error, keeping its detail.
  if (const auto* refused = std::get_if<windows::TaskError::InvalidArgument>(&error.variant())) {
    return VekError::invalid_parameters(refused->reason);
  }
  return VekError(VekError::WindowsSessionSetup{std::move(error)});
}

// With an autorun file the session's owner gets the autorun and clean-up tasks at logon;
// without one, tasks left by an earlier session go.
asio::awaitable<Result<void, VekError>> set_logon_tasks(CreateSessionTarget target,
                                                        std::optional<std::string> autorun_path,
                                                        std::filesystem::path scripts_folder) {
  // Without an autorun file both task kinds are deleted and their outcomes go unchecked, so this
  // branch always yields success.
  if (!autorun_path) {
    co_await windows::delete_scheduled_task(windows::TaskKind::Autorun);
    co_await windows::delete_scheduled_task(windows::TaskKind::Cleanup);
    co_return Result<void, VekError>{};
  }
  // The autorun task is created first. If it fails, the cleanup task is never attempted, and
  // nothing already created is undone. scripts_folder is still needed below, so only the second
  // call moves it.
  auto autorun = co_await windows::create_scheduled_task(scripts_folder, target.session_id, target.user,
                                                         std::move(autorun_path), windows::TaskKind::Autorun);
  if (!autorun) co_return unexpected(session_setup_error(std::move(autorun.error())));
  auto cleanup = co_await windows::create_scheduled_task(std::move(scripts_folder), target.session_id, target.user,
                                                         std::nullopt, windows::TaskKind::Cleanup);
  if (!cleanup) co_return unexpected(session_setup_error(std::move(cleanup.error())));
  co_return Result<void, VekError>{};
}

// Prepares the host: the init file to pass on, the autorun file and its logon tasks.
asio::awaitable<Result<std::optional<std::string>, VekError>> setup_windows_session(
    broker::CreateSessionRequest request, CreateSessionTarget target, AgentContext context) {
  // This reference points into the config that context's shared pointer keeps alive for the whole
  // coroutine.
  const config::AgentConfig& config = context.config->agent;
  // Both file members are resolved before any task is touched, so a rejected path leaves the
  // host's scheduled tasks as they were.
  auto init_path = resolve_init_file(request, config);
  if (!init_path) co_return init_path;
  auto autorun_path = vek::resolve_allowed_file(request.autorun_file, config.autorun_folder());
  if (!autorun_path) co_return unexpected(std::move(autorun_path.error()));
  // Moving *autorun_path passes the optional itself, so an absent autorun file takes the delete
  // branch of set_logon_tasks.
  auto tasks = co_await set_logon_tasks(std::move(target), std::move(*autorun_path), config.folders().scripts);
  if (!tasks) co_return unexpected(std::move(tasks.error()));
  // The resolved init path, or none, goes back to the caller for the tool's command line.
  co_return init_path;
}

}  // namespace

Result<CreateSessionTarget, VekError> check_create_session_request(const broker::CreateSessionRequest& request) {
  // Checks run in the order session id, type, user, name, storage root, and the first one that
  // fails is the error returned.
  auto session_id = checked_session_id(request.session_id);
  if (!session_id) return unexpected(session_id.error());

  cli::SessionType type;
  // Matching is exact: any other value, lowercase ones included, falls through to the invalid-type
  // error.
  if (request.type == "VIRTUAL") {
    type = cli::SessionType::Virtual;
  } else if (request.type == "CONSOLE") {
    type = cli::SessionType::Console;
  } else {
    return unexpected(VekError::invalid_parameters("Invalid session type"));
  }

  // An empty user names nobody.
  if (!request.user || request.user->empty()) return unexpected(VekError::invalid_parameters("User not present"));
  if (auto usable = usable_argument(*request.user, "Invalid user"); !usable) return unexpected(usable.error());
  // Name and storage root are optional, and only a value that is present must pass
  // usable_argument.
  if (request.name) {
    if (auto usable = usable_argument(*request.name, "Invalid session name"); !usable) {
      return unexpected(usable.error());
    }
  }
  if (request.storage_root) {
    if (auto usable = usable_argument(*request.storage_root, "Invalid storage root"); !usable) {
      return unexpected(usable.error());
    }
  }
  // The session id is moved out of the checked result; the user is copied because the request is
  // const.
  return CreateSessionTarget{.session_id = std::move(*session_id), .type = type, .user = *request.user};
}

asio::awaitable<Result<vek::Session, VekError>> handle_create_session(broker::CreateSessionRequest request,
                                                                      CreateSessionTarget target,
                                                                      AgentContext context) {
  // Host preparation runs first, so a bad init or autorun path fails the request before any
  // permissions file is saved or any session is created.
  auto init_path = co_await setup_windows_session(request, target, context);
  if (!init_path) co_return unexpected(std::move(init_path.error()));

  std::optional<SavedPermissionsFile> permissions;
  if (request.permissions_file) {
    // The permissions file is saved into the cache folder on the blocking executor so that its
    // path can be handed to the tool.
    auto saved = co_await SavedPermissionsFile::save(std::move(*request.permissions_file),
                                                     context.config->agent.folders().cache,
                                                     context.blocking);
    if (!saved) co_return unexpected(std::move(saved.error()));
    permissions.emplace(std::move(*saved));
  }

  // An absent init file leaves init_file empty. The agent version is passed only to tools that
  // is_2021_or_later accepts.
  cli::CreateSessionOptions options{
      .owner = target.user,
      .session_id = target.session_id,
      .name = std::move(request.name),
      .session_type = target.type,
      .storage_root = std::move(request.storage_root),
      .init_file = *init_path ? std::optional(path_from_utf8(**init_path)) : std::nullopt,
      .permissions_file = permissions ? std::optional<std::filesystem::path>(permissions->path()) : std::nullopt,
      .max_concurrent_clients = request.max_concurrent_client,
      .gl_enabled = request.vek_gl_enabled,
      .agent_version = cli::is_2021_or_later(context.tool_version) ? std::optional<std::string>(kAgentVersion)
                                                                    : std::nullopt,
  };
  auto created = co_await cli::create_session_command(context.tool, std::move(options));
  // The saved permissions file is removed right after the create command, whether or not it
  // succeeded, and before any error is returned.
  if (permissions) co_await permissions->remove(context.blocking);
  if (!created) co_return unexpected(std::move(created.error()));

  // The tool reports a new session only after a moment.
  asio::steady_timer pause(co_await asio::this_coro::executor, context.describe_session_delay);
  co_await pause.async_wait(asio::use_awaitable);
  // The describe result, an error included, becomes the request's outcome, although the session
  // itself was already created.
  co_return co_await cli::describe_session(std::move(context.tool), std::move(target.session_id));
}

}  // namespace vekagent::requests
