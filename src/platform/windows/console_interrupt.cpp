// The console's control events through a handler of the process's own: none of them ends the
// process while it winds down.

#include "platform/console_interrupt.h"

#include <windows.h>

#include <functional>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vekagent::platform {

namespace asio = boost::asio;

namespace {

// The handler runs on a thread of the system's own; the watch that is current, if any, hears
// of each event through here.
std::mutex watch_mutex;
std::function<void()> current_watch;

BOOL WINAPI handle_console_event(DWORD event) {
  {
    const std::lock_guard lock(watch_mutex);
    if (current_watch) current_watch();
  }
  // The console's window is closing, or the user logs off or the system shuts down: the system
  // ends the process once this returns, so it never does. The process ends by itself once it has
  // wound down, or when the system's patience runs out.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;  // Ctrl+C and Ctrl+Break: handled here
}

}  // namespace

struct ConsoleInterrupt::State {
  explicit State(const asio::any_io_executor& executor) : arrived(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer arrived;
  bool requested = false;
  bool watching = false;
};

ConsoleInterrupt::ConsoleInterrupt(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {
  // Registered once per process and never removed: an event after the watch is gone is swallowed.
  static const bool registered = SetConsoleCtrlHandler(&handle_console_event, TRUE) != FALSE;
  if (!registered) return;
  state_->watching = true;
  const std::lock_guard lock(watch_mutex);
  current_watch = [executor, weak = std::weak_ptr<State>(state_)] {
    asio::post(executor, [weak] {
      if (const auto state = weak.lock()) {
        state->requested = true;
        state->arrived.cancel();
      }
    });
  };
}

ConsoleInterrupt::~ConsoleInterrupt() {
  const std::lock_guard lock(watch_mutex);
  if (state_->watching) current_watch = nullptr;
}

asio::awaitable<void> ConsoleInterrupt::requested() {
  const auto state = state_;
  while (state->watching && !state->requested) co_await state->arrived.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace vekagent::platform
