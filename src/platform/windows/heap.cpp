#include "platform/heap.h"

namespace vekagent::platform {

// The process heap of Windows already serves every thread.
void use_one_heap() {}

}  // namespace vekagent::platform
