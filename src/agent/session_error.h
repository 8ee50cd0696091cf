#pragma once

// What one broker session ends with: a connection failure, after which the agent connects
// again, or an agent error that ends the agent (a stop).

#include <variant>

#include "agent_error/agent_error.h"
#include "connector/connector_error.h"

namespace vekagent::agent {

struct SessionError {
  struct Connector {
    connector::ConnectorError error;
  };
  struct Agent {
    agent_error::AgentError error;
  };
  std::variant<Connector, Agent> variant;

  static SessionError connector(connector::ConnectorError::Kind kind) {
    return {Connector{connector::ConnectorError(std::move(kind))}};
  }
  static SessionError aborted() { return {Agent{agent_error::AgentError(agent_error::AgentError::Aborted{})}}; }
};

}  // namespace vekagent::agent
