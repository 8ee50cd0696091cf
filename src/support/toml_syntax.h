#pragma once

// TOML grammar rules that both the reader and the writer need.

namespace vekagent {

// A character that a key may hold without quotes.
inline bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace vekagent
