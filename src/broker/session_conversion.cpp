/*
 * Turns the display server's session into the broker's session record, translating its status into
 * the broker's state and substate.
 */
#include "broker/session_conversion.h"

#include <utility>

namespace vekagent::broker {

using vek::Session;
using vek::SessionState;
namespace {

const char* broker_state(SessionState state) {
  switch (state) {
    case SessionState::Created:
    case SessionState::Pending: return "CREATING";
    case SessionState::Running: return "READY";
    case SessionState::Closing: return "DELETING";
    case SessionState::Closed: return "DELETED";
  }
  // Reached only for a value outside the listed states; the state is then the empty text.
  return "";
}

}  // namespace

VekSession to_vek_session(Session session) {
  VekSession converted;
  converted.creation_time = std::move(session.creation_time);
  converted.id = std::move(session.id);
  converted.last_disconnection_time = std::move(session.last_disconnection_time);
  converted.name = std::move(session.name);
  converted.num_of_connections = session.num_of_connections;
  converted.owner = std::move(session.owner);
  converted.storage_root = std::move(session.storage_root);
  converted.type = std::move(session.session_type);
  // Without a status neither state nor substate is set; with one, created and pending both become
  // CREATING and only they get a substate.
  if (session.status) {
    converted.state = broker_state(*session.status);
    if (*session.status == SessionState::Created || *session.status == SessionState::Pending) {
      converted.substate = "PENDING_PREPARATION";
    }
  }
  return converted;
}

}  // namespace vekagent::broker
