/*
 * Classifies a task's exception by rethrowing it inside a try block and matching on the caught
 * type.
 */
#include "runtime/task_failure.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace vekagent::runtime {

bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    // Only a Boost system_error carrying operation_aborted counts; any other code or exception
    // type is a failure.
    return error.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace vekagent::runtime
