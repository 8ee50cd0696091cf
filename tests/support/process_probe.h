#pragma once

// Whether a process of the test's is still there, by its id, on either system.

namespace vekagent::testing {

// POSIX: a process, or a zombie not yet reaped, has the id. Windows: a process of the id runs.
bool process_exists(int pid);

// POSIX: no process, not even a zombie, has the id any more: it has ended and been reaped.
// Windows: no process of the id runs any more.
bool process_is_gone(int pid);

}  // namespace vekagent::testing
