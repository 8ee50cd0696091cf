#pragma once

// Short texts of what the agent reports and answers, for a person to read at a glance.

#include <string>
#include <vector>

#include "broker/records.h"

namespace vekagent::devbroker {

// The server line first, then endpoints, sessions, host facts and tags, one line each.
std::vector<std::string> summarise_report(const broker::SessionsUpdateRequest& report);

// "s1 READY owner bob, name "Demo", VIRTUAL, 0 connections, created 2026-12-16 16:30:17 UTC"
std::string summarise_session(const broker::VekSession& session);

// "success" or "failure VEK_CLI_ERROR (tool exit code 3): vek command failed: …"
std::string summarise_result(const std::optional<broker::ResponseResult>& result);

}  // namespace vekagent::devbroker
