#pragma once

// Access control lists of what only the agent may reach: the files that hold its secrets, and
// the pipes its children write to.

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

// Grants full control to the account running the agent alone, and takes nothing from elsewhere.
Result<SecurityDescriptor, OsError> account_only_security();

}  // namespace vekagent::platform::windows
