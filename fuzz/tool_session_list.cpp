// `list-sessions --json`: a bare array of sessions, each turned into the broker's record.

#include "broker/session_conversion.h"
#include "tool_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  // The lambda captures nothing, so it converts to the function pointer read_tool_output expects,
  // and it runs only for a list that read back.
  fuzz::read_tool_output<vek::SessionList>("list-sessions", fuzz::as_text(data, size), cli::read_session_list,
                                           [](const vek::SessionList& list) {
                                             // An empty list converts nothing; each session is
                                             // converted and written on its own, so one bad
                                             // session cannot hide the others.
                                             for (const vek::Session& session : list.sessions) {
                                               (void)json::to_text(broker::to_vek_session(session));
                                             }
                                           });
  return 0;
}
