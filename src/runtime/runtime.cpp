/*
 * Stops the io_context's run loop, then joins the pool threads before the members are destroyed.
 */
#include "runtime/runtime.h"

namespace vekagent::runtime {

Runtime::Runtime() = default;

Runtime::~Runtime() {
  io_.stop();
  pool_.join();
}

}  // namespace vekagent::runtime
