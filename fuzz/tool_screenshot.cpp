// `get-screenshot --json`: the image record, passed on in the broker's response.

#include "broker/messages.h"
#include "tool_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  fuzz::read_tool_output<vek::SessionScreenshot>(
      "get-screenshot", fuzz::as_text(data, size), cli::read_screenshot, [](const vek::SessionScreenshot& image) {
        (void)broker::serialize_agent_message(broker::make_get_screenshot_response({}, image));
      });
  return 0;
}
