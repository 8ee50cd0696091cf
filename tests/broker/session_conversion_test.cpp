/*
 * Checks how to_vek_session turns a Session into the broker's VekSession: which fields reach the
 * JSON text and how each status maps onto a state and substate. Both tests start from
 * minimal_session and change only the fields under test.
 */
#include "broker/session_conversion.h"

#include <gtest/gtest.h>

#include "support/json_writer.h"

namespace vekagent::broker {

using vek::DisplayLayout;
using vek::License;
using vek::Session;
using vek::SessionState;
namespace {

// Sets just id, owner and num_of_connections, so any other member in the converted text must come
// from the conversion itself.
Session minimal_session() {
  Session session;
  session.id = "s1";
  session.owner = "alice";
  session.num_of_connections = 0;
  return session;
}

TEST(ToVekSession, CarriesOnlyWhatTheBrokerTakes) {
  // The expected text lists members in name order and leaves out every field the session did not
  // set.
  EXPECT_EQ(json::to_text(to_vek_session(minimal_session())), R"({"id":"s1","numOfConnections":0,"owner":"alice"})");

  Session full = minimal_session();
  // Odd values pass through verbatim: an empty name, a negative connection count, a negative
  // disconnection time and a padded storage root. x11_display, licensing_mode, licenses and
  // display_layout never appear in the output.
  full.name = "";
  full.x11_display = ":1";
  full.num_of_connections = -2;
  full.creation_time = "1500";
  full.last_disconnection_time = "-500";
  full.licensing_mode = "per-user";
  full.licenses = std::vector<License>{License{.product = "p", .status = "ok", .check_timestamp = std::nullopt}};
  full.display_layout = std::vector<DisplayLayout>{DisplayLayout{.width = 800, .height = 600, .x = 0, .y = 0}};
  full.storage_root = " /data ";
  full.session_type = "VIRTUAL";
  // Running is written as state READY; the status field itself is not in the text.
  full.status = SessionState::Running;
  EXPECT_EQ(json::to_text(to_vek_session(full)),
            R"({"creationTime":"1500","id":"s1","lastDisconnectionTime":"-500","name":"","numOfConnections":-2,)"
            R"("owner":"alice","state":"READY","storageRoot":" /data ","type":"VIRTUAL"})");
}

TEST(ToVekSession, MapsEveryStatusOntoTheBrokersState) {
  const struct {
    std::optional<SessionState> status;
    std::optional<std::string> state;
    std::optional<std::string> substate;
  } cases[] = {
      {SessionState::Created, "CREATING", "PENDING_PREPARATION"},
      {SessionState::Pending, "CREATING", "PENDING_PREPARATION"},
      {SessionState::Running, "READY", std::nullopt},
      {SessionState::Closing, "DELETING", std::nullopt},
      {SessionState::Closed, "DELETED", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Session session = minimal_session();
    session.status = c.status;
    const VekSession converted = to_vek_session(session);
    EXPECT_EQ(converted.state, c.state);
    EXPECT_EQ(converted.substate, c.substate);
    // broker_reserved_properties stays unset for every status in the table.
    EXPECT_EQ(converted.broker_reserved_properties, std::nullopt);
  }
}

}  // namespace
}  // namespace vekagent::broker
