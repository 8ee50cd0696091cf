// `list-endpoints`: the display server's endpoints, turned into the report's records.

#include "broker/server_endpoint.h"
#include "tool_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  // The lambda captures nothing, so it converts to the plain function pointer read_tool_output
  // takes; it picks the server endpoint and writes the broker's endpoint record, and drops both
  // results.
  fuzz::read_tool_output<vek::EndpointList>("list-endpoints", fuzz::as_text(data, size), cli::read_endpoints,
                                            [](const vek::EndpointList& list) {
                                              (void)broker::pick_server_endpoint(list.endpoints);
                                              (void)json::to_text(broker::to_vek_endpoint(list.endpoints));
                                            });
  return 0;
}
