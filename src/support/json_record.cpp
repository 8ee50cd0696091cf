/*
 * Builds the default debug names of record members and the debug forms of text and boolean member
 * values.
 */
#include "support/json_record.h"

namespace vekagent::json {

std::string snake_case(std::string_view key) {
  std::string name;
  name.reserve(key.size() + 4);
  for (const char c : key) {
    if (c >= 'A' && c <= 'Z') {
      // Each capital becomes an underscore and its lowercase letter, so "webUrl" gives "web_url".
      name += '_';
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += c == '-' ? '_' : c;
    }
  }
  return name;
}

std::string debug_value(const std::string& text) { return debug_str(text); }

std::string debug_value(bool value) { return value ? "true" : "false"; }

}  // namespace vekagent::json
