// The screenshot request: the tool's picture of the session, in the size and format asked for.

#include "requests/argument_checks.h"
#include "requests/requests.h"

namespace vekagent::requests {

namespace asio = boost::asio;
using vek::VekError;

// Checks run in the order session id, max height, max width, format, so a request missing both
// dimensions reports the height. Only the format goes through usable_argument; the dimensions are
// taken as given, with no range or sign check.
Result<ScreenshotTarget, VekError> check_get_screenshot_request(const broker::GetScreenshotRequest& request) {
  auto session_id = checked_session_id(request.session_id);
  if (!session_id) return unexpected(session_id.error());
  const auto max_height = present(request.max_height, "Max height not present");
  if (!max_height) return unexpected(max_height.error());
  const auto max_width = present(request.max_width, "Max width not present");
  if (!max_width) return unexpected(max_width.error());
  auto format = present(request.format, "Format not present");
  if (!format) return unexpected(format.error());
  if (auto usable = usable_argument(*format, "Invalid format"); !usable) return unexpected(usable.error());
  // The id and the format are moved out of their checked results; the two dimensions are plain
  // integers and are copied.
  return ScreenshotTarget{.session_id = std::move(*session_id),
                          .max_height = *max_height,
                          .max_width = *max_width,
                          .format = std::move(*format)};
}

asio::awaitable<Result<vek::SessionScreenshot, VekError>> handle_get_screenshot(broker::GetScreenshotRequest,
                                                                                ScreenshotTarget target,
                                                                                AgentContext context) {
  // The width is passed before the height here, the reverse of the target's field order.
  co_return co_await cli::get_screenshot(context.tool, std::move(target.session_id), target.max_width,
                                         target.max_height, std::move(target.format));
}

}  // namespace vekagent::requests
