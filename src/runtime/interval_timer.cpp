/*
 * Starts the tick schedule at the clock's current time, with the period capped at the clock's
 * longest duration.
 */
#include "runtime/interval_timer.h"

#include "base/saturating_duration.h"

namespace vekagent::runtime {

IntervalTimer::IntervalTimer(const Clock& clock, std::chrono::seconds period)
    : clock_(clock), schedule_(clock.now(), saturating_duration_cast<Clock::duration>(period)) {}

}  // namespace vekagent::runtime
