#pragma once

// The broker's session record made from the display server's session.

#include "broker/records.h"
#include "vek/session.h"

namespace vekagent::broker {

// Texts move over unchanged; the status becomes the broker's state (created and pending
// "CREATING" with the substate "PENDING_PREPARATION", running "READY", closing "DELETING",
// closed "DELETED"); licences, displays and X11 details are dropped.
VekSession to_vek_session(vek::Session session);

}  // namespace vekagent::broker
