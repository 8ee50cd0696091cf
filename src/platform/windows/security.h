#pragma once

// Access control lists of the files that hold the agent's secrets.

#include <memory>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::platform::windows {

// A self-relative security descriptor, freed with LocalFree.
struct LocalFreer {
  void operator()(void* memory) const;
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// Grants full control to the account running the agent, SYSTEM and the Administrators group,
// and nothing to anyone else; takes nothing from the folder it is created in.
Result<SecurityDescriptor, OsError> owner_only_security();

}  // namespace vekagent::platform::windows
