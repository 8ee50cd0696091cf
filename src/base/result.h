#pragma once

// Results are values: every fallible operation returns Result<T, E>.

#include <tl/expected.hpp>

namespace vekagent {

template <class T, class E>
using Result = tl::expected<T, E>;

using tl::unexpected;

}  // namespace vekagent
