#include "platform/interfaces.h"

namespace vekagent::platform {

Result<std::vector<InterfaceAddress>, OsError> list_interface_addresses() {
  return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

}  // namespace vekagent::platform
