/*
 * Tells whether a process id is live: on Windows by opening the process and polling it with a zero
 * wait, on POSIX by sending it signal 0.
 */
#include "process_probe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>

#include <cerrno>
#endif

namespace vekagent::testing {

#ifdef _WIN32

bool process_exists(int pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

bool process_is_gone(int pid) { return !process_exists(pid); }

#else

bool process_exists(int pid) { return ::kill(pid, 0) == 0; }

// Any failure other than ESRCH, such as EPERM, means the process still exists, so it does not
// count as gone.
bool process_is_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

#endif

}  // namespace vekagent::testing
