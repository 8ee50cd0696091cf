#pragma once

// The screenshot of a session of the display server's stand-in: a small picture of its own for
// every session.

#include <cstdint>
#include <string>
#include <string_view>

namespace vekagent::standins {

struct Screenshot {
  int64_t width;
  int64_t height;
  std::string png;
};

// The session's picture at its natural size of 320×200, made smaller to fit the largest size
// (both at least 1): its colour comes from the session's id, darkening downwards, with a light
// window in the middle. Throws std::invalid_argument for an id that cannot be UTF-8.
Screenshot screenshot(std::string_view session_id, int64_t max_width, int64_t max_height);

}  // namespace vekagent::standins
