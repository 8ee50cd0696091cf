// The permissions request: the session's permissions replaced from a file saved for the tool.

#include "requests/argument_checks.h"
#include "requests/requests.h"
#include "requests/saved_permissions_file.h"

namespace vekagent::requests {

namespace asio = boost::asio;
using vek::VekError;

// The checks run in order, so a request with a bad session id and no file reports only the session
// id error.
Result<PermissionsTarget, VekError> check_update_session_permissions_request(
    const broker::UpdateSessionPermissionsRequest& request) {
  auto session_id = checked_session_id(request.session_id);
  if (!session_id) return unexpected(session_id.error());
  auto permissions_file = present(request.permissions_file, "Permission file not present");
  if (!permissions_file) return unexpected(permissions_file.error());
  return PermissionsTarget{.session_id = std::move(*session_id), .permissions_file = std::move(*permissions_file)};
}

// Saves the file, runs the tool on it, then removes the file before handing back the tool's
// result.
asio::awaitable<Result<void, VekError>> handle_update_session_permissions(broker::UpdateSessionPermissionsRequest,
                                                                          PermissionsTarget target,
                                                                          AgentContext context) {
  auto saved = co_await SavedPermissionsFile::save(std::move(target.permissions_file),
                                                   context.config->agent.folders().cache, context.blocking);
  // No file is left to remove here, because save() already removes a file that fails to read back.
  if (!saved) co_return unexpected(std::move(saved.error()));
  auto applied = co_await cli::set_permissions(context.tool, std::move(target.session_id), saved->path());
  // If this coroutine ends before reaching this line, the destructor of `saved` removes the file
  // instead, on the calling thread.
  co_await saved->remove(context.blocking);
  // Returned only after the removal, whether the tool succeeded or failed.
  co_return applied;
}

}  // namespace vekagent::requests
