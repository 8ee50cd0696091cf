/*
 * Builds the error given for pool work that threw.
 */
#include "runtime/blocking.h"

namespace vekagent::runtime {

OsError background_task_failed() { return OsError::custom(ErrorKind::Other, "background task failed"); }

}  // namespace vekagent::runtime
