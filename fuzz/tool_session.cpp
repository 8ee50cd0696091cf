// `describe-session --json`: one session, turned into the broker's record.

#include "broker/session_conversion.h"
#include "tool_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  fuzz::read_tool_output<vek::Session>(
      "describe-session", fuzz::as_text(data, size), cli::read_session,
      [](const vek::Session& session) { (void)json::to_text(broker::to_vek_session(session)); });
  return 0;
}
