#pragma once

namespace vekagent::platform {

// Makes every thread of the process allocate from one heap; called first thing, before any
// thread starts. The agent's work runs on one thread and the few others (the blocking pool,
// the log writer) allocate little, so a heap per thread gains no speed, while memory freed in
// one thread's heap (the trust store, parsed on the pool and released once the broker is
// verified) would stay out of reach of the agent's own thread and resident for good.
void use_one_heap();

}  // namespace vekagent::platform
