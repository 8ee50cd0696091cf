#pragma once

// What an exception that ended a task means: a cancellation, which is an ordinary end, or a
// failure, told by its own text.

#include <exception>
#include <string>

namespace vekagent::runtime {

// Whether the task ended with operation_aborted, the end of every cancelled await.
bool is_cancellation(const std::exception_ptr& failure);

// The exception's what(), or "unknown exception" for one that is no std::exception.
std::string failure_text(const std::exception_ptr& failure);

}  // namespace vekagent::runtime
