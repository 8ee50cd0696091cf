/*
 * Holds the process-wide sink and maximum level, and hands each event to the sink with a timestamp
 * and the raising thread's number. install() stores the sink before the level, and uninstall()
 * lowers the level before clearing the sink. emit() still drops an event when no sink is loaded.
 */
#include "log/log.h"

namespace vekagent::log {

namespace detail {
std::atomic<int> max_level{static_cast<int>(Level::Off)};
}

namespace {
std::atomic<std::shared_ptr<Sink>> installed_sink;
std::atomic<unsigned> next_thread_number{1};
}  // namespace

void install(std::shared_ptr<Sink> sink, Level max_level) {
  installed_sink.store(std::move(sink));
  detail::max_level.store(static_cast<int>(max_level), std::memory_order_relaxed);
}

void uninstall() {
  detail::max_level.store(static_cast<int>(Level::Off), std::memory_order_relaxed);
  installed_sink.store(nullptr);
}

void emit(Level level, std::string_view target, std::string message) {
  const auto sink = installed_sink.load();
  if (!sink) return;
  sink->write(Event{level, target, std::move(message), std::chrono::system_clock::now(), current_thread_number()});
}

unsigned current_thread_number() {
  // Set on each thread's first call; relaxed order suffices because only distinct numbers matter.
  thread_local const unsigned number = next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace vekagent::log
