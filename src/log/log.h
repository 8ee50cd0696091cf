#pragma once

// The log facade every module calls. The level check comes before any formatting, so an
// event above the maximum level costs one relaxed atomic load. Until a sink is installed
// (the log writer at start-up, a capture sink in tests) events go nowhere.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vekagent::log {

// Ordered from the least to the most verbose; a maximum level lets through itself and
// everything less verbose.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Event {
  Level level;
  std::string_view target;  // a module's static target text
  std::string message;
  std::chrono::system_clock::time_point time;
  unsigned thread_number;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called on the thread that raised the event; must not block for long.
  virtual void write(Event event) = 0;
};

namespace detail {
extern std::atomic<int> max_level;
}

inline bool enabled(Level level) {
  return static_cast<int>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// Replaces the process-wide sink and maximum level.
void install(std::shared_ptr<Sink> sink, Level max_level);
// Removes the sink; events go nowhere again.
void uninstall();

void emit(Level level, std::string_view target, std::string message);

// This thread's number, counted from 1 in the order threads first ask.
unsigned current_thread_number();

}  // namespace vekagent::log

#define VEK_LOG(level, target, ...)                                                       \
  do {                                                                                    \
    if (::vekagent::log::enabled(level)) {                                                \
      ::vekagent::log::emit(level, target, ::fmt::format(__VA_ARGS__));                   \
    }                                                                                     \
  } while (false)

#define LOG_ERROR(target, ...) VEK_LOG(::vekagent::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) VEK_LOG(::vekagent::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) VEK_LOG(::vekagent::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) VEK_LOG(::vekagent::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) VEK_LOG(::vekagent::log::Level::Trace, target, __VA_ARGS__)
