#pragma once

// How a record looks in JSON: its name and its members in declaration order, each with its
// wire key and, where needed, a value rule of its own. One description serves the reader
// (json_reader.h), the writer (json_writer.h) and the record's debug form.
//
// A record type makes itself known by a `json_shape` function beside it, found by
// argument-dependent lookup:
//
//   struct Tag {
//     std::optional<std::string> name;
//     std::optional<std::string> value;
//   };
//   constexpr auto json_shape(std::type_identity<Tag>) {
//     return json::shape<Tag>("Tag", json::member("name", &Tag::name), json::member("value", &Tag::value));
//   }
//
// A member's value rule follows from its type: std::string, bool, int64_t, uint32_t,
// uint16_t, a record, std::vector of any of these, and std::optional of any of these. A
// member whose type is not a std::optional is required. A member read by a rule of its own
// (`json::member(key, field, rule)`) may be left out in both forms and is then default
// constructed. A member may accept a second key (`.also_read_as("Name")`); given under both
// keys it counts as given twice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/debug.h"

namespace vekagent::json {

class JsonReader;

template <class Record, class Value>
struct Member {
  using value_type = Value;
  // Reads the value at the reader's position, or fails the reader.
  using ReadRule = bool (*)(JsonReader&, Value&);

  std::string_view key;
  Value Record::*field;
  ReadRule custom_read = nullptr;
  // Whether custom_read is set. Compile-time branches test this flag, not the pointer: g++ 12
  // with -fsanitize=null cannot compare a function's address with null in a constant expression.
  bool has_custom_read = false;
  // The member's name in the debug form; empty means the key in snake case.
  std::string_view debug_as = {};
  // A second key the reader accepts for this member; the writer uses `key` only.
  std::string_view alias = {};

  constexpr Member with_debug_name(std::string_view name) const {
    Member copy = *this;
    copy.debug_as = name;
    return copy;
  }

  constexpr Member also_read_as(std::string_view second_key) const {
    Member copy = *this;
    copy.alias = second_key;
    return copy;
  }

  constexpr bool matches(std::string_view given) const { return given == key || (!alias.empty() && given == alias); }
};

template <class Record, class Value>
constexpr Member<Record, Value> member(std::string_view key, Value Record::*field) {
  return {key, field};
}

template <class Record, class Value>
constexpr Member<Record, Value> member(std::string_view key, Value Record::*field,
                                       typename Member<Record, Value>::ReadRule read) {
  return {key, field, read, true};
}

template <class Record, class... Members>
struct Shape {
  std::string_view name;  // "Tag": messages say "struct Tag"
  std::tuple<Members...> members;
  bool has_debug_form = true;

  static constexpr size_t size = sizeof...(Members);
};

template <class Record, class... Members>
constexpr Shape<Record, Members...> shape(std::string_view name, Members... members) {
  static_assert(sizeof...(Members) <= 64, "a record has at most 64 members");
  return {name, std::tuple<Members...>(members...)};
}

// The shape of a record that holds a secret: read and written like any other, but without a
// debug form, so that no log line or error text can ever show it.
template <class Record, class... Members>
constexpr Shape<Record, Members...> secret_shape(std::string_view name, Members... members) {
  Shape<Record, Members...> secret = shape<Record>(name, members...);
  secret.has_debug_form = false;
  return secret;
}

template <class T>
concept ShapedRecord = requires { json_shape(std::type_identity<T>{}); };

template <ShapedRecord Record>
inline constexpr auto shape_of = json_shape(std::type_identity<Record>{});

template <class T>
concept DebuggableRecord = ShapedRecord<T> && shape_of<T>.has_debug_form;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// "webUrlPath" and "web-url-path" both give "web_url_path".
std::string snake_case(std::string_view key);

// Debug forms of member values: texts quoted and escaped, numbers in decimal, optionals as
// Some(…) or None, lists in square brackets, records as `Name { member: value, … }` (but for
// records with a secret shape, which have none). An enumeration brings its own `debug_value`
// beside it.
std::string debug_value(const std::string& text);
std::string debug_value(bool value);
template <class Int>
  requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
std::string debug_value(Int value) {
  return std::to_string(value);
}

template <class T>
std::string debug_value(const std::optional<T>& value);
template <class T>
std::string debug_value(const std::vector<T>& values);
template <DebuggableRecord Record>
std::string debug_value(const Record& record);

template <class T>
std::string debug_value(const std::optional<T>& value) {
  return debug_option(value, [](const T& inner) { return debug_value(inner); });
}

template <class T>
std::string debug_value(const std::vector<T>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += debug_value(values[i]);
  }
  return text + "]";
}

template <DebuggableRecord Record>
std::string debug_value(const Record& record) {
  constexpr auto& record_shape = shape_of<Record>;
  DebugRecord debug(record_shape.name);
  std::apply(
      [&](const auto&... members) {
        (debug.field(members.debug_as.empty() ? snake_case(members.key) : std::string(members.debug_as),
                     debug_value(record.*members.field)),
         ...);
      },
      record_shape.members);
  return debug.finish();
}

}  // namespace vekagent::json
