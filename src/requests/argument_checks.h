#pragma once

// The checks every request shares: a member that must be present, and a broker value that
// goes to a command line as one argument.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "broker/records.h"
#include "vek/vek_error.h"

namespace vekagent::requests {

// The member's value, or the invalid-parameter error with `missing` when it is absent.
template <class T>
Result<T, vek::VekError> present(const std::optional<T>& member, std::string_view missing) {
  if (!member) return unexpected(vek::VekError::invalid_parameters(std::string(missing)));
  return *member;
}

// A value that the tool would read as an option of its own (a second --init, say) or that
// holds a control character is refused with the invalid-parameter error `invalid`.
Result<void, vek::VekError> usable_argument(std::string_view value, std::string_view invalid);

// The session id, present and usable as an argument.
Result<std::string, vek::VekError> checked_session_id(const broker::Text& session_id);

}  // namespace vekagent::requests
