#pragma once

// Compact JSON writing of records described by json_record.h: members in declaration order,
// absent optional members left out (a record with none present is `{}`), no whitespace.
//
//   std::string text = json::to_text(message);
//
// Texts are written with `"` and `\` escaped, control characters as \b \t \n \f \r or
// \u00XX (lowercase hexadecimal), everything else unchanged; bytes that are not UTF-8 are
// written as U+FFFD, so the output is always valid JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/json_record.h"

namespace vekagent::json {

void write_string(std::string& out, std::string_view text);

inline void write(std::string& out, const std::string& text) { write_string(out, text); }
inline void write(std::string& out, bool value) { out += value ? "true" : "false"; }
void write(std::string& out, int64_t value);
inline void write(std::string& out, uint32_t value) { write(out, int64_t{value}); }

template <class T>
void write(std::string& out, const std::vector<T>& values);
template <ShapedRecord Record>
void write(std::string& out, const Record& record);

template <class T>
void write(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    write(out, values[i]);
  }
  out += ']';
}

namespace detail {

template <class T>
void write_member(std::string& out, bool& first, std::string_view key, const T& value) {
  out += first ? "\"" : ",\"";
  first = false;
  out += key;  // keys are our own constants and need no escapes
  out += "\":";
  write(out, value);
}

template <class T>
void write_member(std::string& out, bool& first, std::string_view key, const std::optional<T>& value) {
  if (value) write_member(out, first, key, *value);
}

}  // namespace detail

template <ShapedRecord Record>
void write(std::string& out, const Record& record) {
  out += '{';
  bool first = true;
  std::apply([&](const auto&... members) { (detail::write_member(out, first, members.key, record.*members.field), ...); },
             shape_of<Record>.members);
  out += '}';
}

template <class T>
std::string to_text(const T& value) {
  std::string out;
  out.reserve(128);
  write(out, value);
  return out;
}

}  // namespace vekagent::json
