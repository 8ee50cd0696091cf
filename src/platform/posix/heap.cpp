/*
 * Makes glibc's malloc use one arena for all threads; elsewhere it does nothing.
 */
#include "platform/heap.h"

#include <malloc.h>

namespace vekagent::platform {

void use_one_heap() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace vekagent::platform
