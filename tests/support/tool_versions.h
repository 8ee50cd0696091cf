#pragma once

#include "vek/tool_records.h"

namespace vekagent::testing {

// An older display server tool and a current one: some of the commands the agent runs, and their
// options, depend on the tool's version.
inline const vek::Version k2020{2020, 2, 9000};
inline const vek::Version k2021{2021, 0, 11123};

}  // namespace vekagent::testing
