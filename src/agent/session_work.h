#pragma once

// The work a broker session hands out: requests, reports, tags, clean-up passes and the host's
// session facts.
// The real host's work is make_host_session_work (host_session_work.h); tests put their own in.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent_error/agent_error.h"
#include "base/result.h"
#include "broker/records.h"

namespace vekagent::agent {

// What a finished request yields: the response text, nothing to answer, or an error.
using RequestOutcome = Result<std::optional<std::string>, agent_error::AgentError>;

// One per session, made once the connection is open; it keeps the session's host facts. The
// session joins every task it started before it lets go of its work.
class SessionWork {
 public:
  virtual ~SessionWork() = default;
  // Cloud facts and DNS name, once per session; failures leave a fact absent.
  virtual boost::asio::awaitable<void> collect_host_facts() = 0;
  // Carries out one text frame of the broker.
  virtual boost::asio::awaitable<RequestOutcome> process_request(std::string text) = 0;
  // The server-information report, as the text of the message to send.
  virtual boost::asio::awaitable<Result<std::string, agent_error::AgentError>> build_report(
      std::vector<broker::Tag> tags) = 0;
  // Reads the tag files afresh.
  virtual boost::asio::awaitable<std::vector<broker::Tag>> refresh_tags() = 0;
  // One resources clean-up pass.
  virtual boost::asio::awaitable<void> clean_up() = 0;
};

}  // namespace vekagent::agent
