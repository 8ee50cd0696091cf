#pragma once

// An owned Windows handle, closed when it goes out of scope.

#include <windows.h>

#include <memory>

namespace vekagent::platform::windows {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// Never INVALID_HANDLE_VALUE.
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace vekagent::platform::windows
