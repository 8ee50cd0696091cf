// Broker frames: the text of one WebSocket frame read as a BrokerMessage, and the checks of
// each request it holds, made before any command runs. The development broker writes the
// same record, so whatever is read must write and read back unchanged.

#include "requests/requests.h"
#include "broker/messages.h"
#include "harness.h"

namespace {

// The check's error text is what the broker receives.
template <class Checked>
void check(const Checked& checked) {
  if (!checked) (void)checked.error().display();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const auto read = broker::parse_broker_message(fuzz::as_text(data, size));
  const auto* message = fuzz::accepted<broker::BrokerMessage>(read);
  if (message == nullptr) return 0;
  (void)json::debug_value(*message);
  fuzz::expect_json_round_trip(*message);
  if (message->create_session_request) check(requests::check_create_session_request(*message->create_session_request));
  if (message->delete_session_request) check(requests::check_delete_session_request(*message->delete_session_request));
  if (message->get_screenshot_request) check(requests::check_get_screenshot_request(*message->get_screenshot_request));
  if (message->update_session_permissions_request) {
    check(requests::check_update_session_permissions_request(*message->update_session_permissions_request));
  }
  return 0;
}
