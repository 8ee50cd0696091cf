/*
 * Formats an HTTP error's message as a tuple for debug output.
 */
#include "http/http_error.h"

#include "base/debug.h"

namespace vekagent::http {

std::string HttpError::debug() const { return debug_tuple("HttpError", debug_str(message_)); }

}  // namespace vekagent::http
