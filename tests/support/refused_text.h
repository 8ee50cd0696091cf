#pragma once

#include <ostream>
#include <string>

namespace vekagent::testing {

// One case of a table of texts a reader must refuse, with the exact message expected.
struct RefusedText {
  std::string label;  // names the case in test listings; the text can be long
  std::string text;
  std::string error;
};

inline void PrintTo(const RefusedText& c, std::ostream* out) { *out << c.label; }

}  // namespace vekagent::testing
