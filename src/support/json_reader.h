#pragma once

// A pull reader of JSON text that reads straight into records, without a document tree.
//
//   Result<BrokerMessage, JsonError> message = json::parse<BrokerMessage>(text);
//
// Values are read by their C++ type (see json_record.h):
//  - std::optional<T>: `null` gives absent, anything else is read as a T;
//  - std::string from a JSON string only (escapes decoded; a `\u` escape that leaves a lone
//    surrogate is an error); bool from `true` or `false` only;
//  - integers only from numbers without fraction or exponent, within the type's range;
//  - std::vector<T> from an array whose every element is a T (a `null` element fails);
//  - a record from an object (keys in any order, unknown keys skipped with their value,
//    which must still be well-formed; a key given twice fails, also after a `null`; the first
//    missing required member in declaration order fails) or from an array holding the
//    members' values in declaration order.
// Records and lists nest at most 127 deep; skipping an unknown value never recurses, so any
// depth is skipped.
//
// Every error reads "<message> at line L column C": the line counted from 1, the column in
// bytes of that line, at the point where the reader gave up.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "support/json_record.h"

namespace vekagent::json {

class JsonError {
 public:
  JsonError(std::string message, size_t line, size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}

  const std::string& message() const { return message_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }

  // "missing field `id` at line 1 column 20"
  std::string display() const;
  // Error("missing field `id`", line: 1, column: 20)
  std::string debug() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;

 private:
  std::string message_;
  size_t line_;
  size_t column_;
};

// The cursor over one JSON text. Reading functions return false once they have failed;
// the first failure is kept and ends the read.
class JsonReader {
 public:
  static constexpr int kEnd = -1;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // The next byte after any whitespace, not taken; kEnd at the end of the text.
  int peek();
  // Takes the byte that peek() returned.
  void bump() { ++pos_; }

  // Each expects its kind of value next; another kind fails with "invalid type: …".
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  bool read_i64(int64_t& out);
  bool read_u32(uint32_t& out);
  bool read_u16(uint16_t& out);
  // Takes a `null` that comes next; anything else is left for the caller.
  bool take_null(bool& was_null);
  // Steps over one well-formed value of any kind and depth.
  bool skip_value();

  // Containers. enter() counts one level of nesting and takes the '[' or '{' that peek()
  // returned; leave() ends the level once the container has been read.
  bool enter();
  void leave() { ++remaining_depth_; }
  // Inside an array: tells whether another element follows (its value is then next).
  bool next_element(bool& first, bool& has_element);
  // After the last element the caller wanted: expects the closing ']' and takes it.
  bool end_array();
  // Inside an object: reads the next key; `key` stays valid until the next key is read.
  // Without a further key the closing '}' is next and left for the caller.
  bool next_key(bool& first, bool& has_key, std::string_view& key);
  bool take_colon();
  // After the whole value: only whitespace may follow.
  bool finish();

  // Failures; each keeps the first error and returns false.
  bool fail_at_next(std::string_view message);  // at the byte about to be read
  bool fail_here(std::string_view message);     // after what was taken
  // "invalid type: <the value ahead>, expected <expected>"; takes that value if it is a scalar.
  // At the end of the text: "EOF while parsing a value".
  bool fail_invalid_type(std::string_view expected);
  // A record's own error (a missing or duplicate member, a value its rule refuses): placed
  // by place_error_at_close() of the record that holds it.
  bool fail_in_record(std::string message);
  // Places such an error after the record: whitespace and the closing bracket are taken.
  void place_error_at_close(char closing);

  // The kept error; one still unplaced is placed where the reader stands.
  JsonError error() const;

 private:
  bool fail_at_index(std::string_view message, size_t index);
  // Before an element or member: takes the comma between entries. `next` is then the byte
  // that starts the entry, or the closing bracket when the container ends.
  bool step_to_entry(bool& first, char closing, int& next);
  bool parse_ident(std::string_view rest);
  bool parse_string(std::string& scratch, std::string_view& text);
  bool parse_escape(std::string& scratch);
  bool parse_hex_escape(uint32_t& unit);
  struct Number;
  bool parse_number(Number& number);
  template <class Int>
  bool read_integer(Int& out, std::string_view expected);
  bool fail_number(const Number& number, std::string_view expected, bool wrong_type);

  static constexpr size_t kUnplaced = static_cast<size_t>(-1);

  std::string_view text_;
  size_t pos_ = 0;
  int remaining_depth_ = 128;  // records and lists nest at most 127 deep
  std::string key_scratch_;
  std::string value_scratch_;
  std::string error_message_;
  size_t error_index_ = 0;
  bool failed_ = false;
};

// ---- Value readers chosen by type -------------------------------------------------------

inline bool read(JsonReader& in, std::string& out) { return in.read_string(out); }
inline bool read(JsonReader& in, bool& out) { return in.read_bool(out); }
inline bool read(JsonReader& in, int64_t& out) { return in.read_i64(out); }
inline bool read(JsonReader& in, uint32_t& out) { return in.read_u32(out); }
inline bool read(JsonReader& in, uint16_t& out) { return in.read_u16(out); }

template <class T>
bool read(JsonReader& in, std::optional<T>& out);
template <class T>
bool read(JsonReader& in, std::vector<T>& out);
template <ShapedRecord Record>
bool read(JsonReader& in, Record& out);

template <class T>
bool read(JsonReader& in, std::optional<T>& out) {
  bool was_null = false;
  if (!in.take_null(was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  return read(in, out.emplace());
}

template <class T>
bool read(JsonReader& in, std::vector<T>& out) {
  if (in.peek() != '[') return in.fail_invalid_type("a sequence");
  if (!in.enter()) return false;
  bool first = true;
  for (;;) {
    bool has_element = false;
    if (!in.next_element(first, has_element)) return false;
    if (!has_element) break;
    if (!read(in, out.emplace_back())) return false;
  }
  in.leave();
  return in.end_array();
}

namespace detail {

template <class Member>
constexpr bool is_required(const Member& member) {
  return !member.has_custom_read && !is_optional<typename Member::value_type>::value;
}

template <ShapedRecord Record, size_t I>
bool read_member(JsonReader& in, Record& out) {
  constexpr auto& member = std::get<I>(shape_of<Record>.members);
  if constexpr (member.has_custom_read) {
    return member.custom_read(in, out.*member.field);
  } else {
    return read(in, out.*member.field);
  }
}

template <ShapedRecord Record, size_t... I>
int find_member(std::string_view key, std::index_sequence<I...>) {
  int found = -1;
  (void)((std::get<I>(shape_of<Record>.members).matches(key) ? (found = static_cast<int>(I), true) : false) || ...);
  return found;
}

template <ShapedRecord Record, size_t... I>
std::string_view member_key(int index, std::index_sequence<I...>) {
  std::string_view key;
  (void)((static_cast<int>(I) == index ? (key = std::get<I>(shape_of<Record>.members).key, true) : false) || ...);
  return key;
}

template <ShapedRecord Record, size_t... I>
bool read_member_at(JsonReader& in, Record& out, int index, std::index_sequence<I...>) {
  bool ok = true;
  (void)((static_cast<int>(I) == index ? (ok = read_member<Record, I>(in, out), true) : false) || ...);
  return ok;
}

std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string invalid_length_message(size_t found, std::string_view record_name, size_t members);
std::string expecting_message(std::string_view record_name);

template <ShapedRecord Record, size_t... I>
bool check_required(JsonReader& in, uint64_t seen, std::index_sequence<I...>) {
  constexpr auto& members = shape_of<Record>.members;
  std::string_view missing;
  (void)(((is_required(std::get<I>(members)) && (seen & (uint64_t{1} << I)) == 0)
              ? (missing = std::get<I>(members).key, true)
              : false) ||
         ...);
  return missing.empty() || in.fail_in_record(missing_field_message(missing));
}

template <ShapedRecord Record>
bool read_object_form(JsonReader& in, Record& out) {
  constexpr auto indices = std::make_index_sequence<shape_of<Record>.size>{};
  uint64_t seen = 0;
  bool first = true;
  for (;;) {
    bool has_key = false;
    std::string_view key;
    if (!in.next_key(first, has_key, key)) return false;
    if (!has_key) break;
    const int index = find_member<Record>(key, indices);
    if (index < 0) {
      if (!in.take_colon() || !in.skip_value()) return false;
      continue;
    }
    const uint64_t bit = uint64_t{1} << index;
    // Named by its own key, also when it came under its second one.
    if ((seen & bit) != 0) return in.fail_in_record(duplicate_field_message(member_key<Record>(index, indices)));
    seen |= bit;
    if (!in.take_colon() || !read_member_at(in, out, index, indices)) return false;
  }
  if (!check_required<Record>(in, seen, indices)) return false;
  in.bump();  // the closing brace
  return true;
}

template <ShapedRecord Record, size_t I>
bool read_element(JsonReader& in, Record& out, bool& first) {
  bool has_element = false;
  if (!in.next_element(first, has_element)) return false;
  if (has_element) return read_member<Record, I>(in, out);
  constexpr auto& record_shape = shape_of<Record>;
  if constexpr (std::get<I>(record_shape.members).has_custom_read) {
    return true;  // a member with a rule of its own may be left out
  } else {
    return in.fail_in_record(invalid_length_message(I, record_shape.name, record_shape.size));
  }
}

template <ShapedRecord Record, size_t... I>
bool read_array_form(JsonReader& in, Record& out, std::index_sequence<I...>) {
  bool first = true;
  return (read_element<Record, I>(in, out, first) && ...) && in.end_array();
}

}  // namespace detail

template <ShapedRecord Record>
bool read(JsonReader& in, Record& out) {
  const int next = in.peek();
  if (next != '{' && next != '[') return in.fail_invalid_type(detail::expecting_message(shape_of<Record>.name));
  if (!in.enter()) return false;
  const bool ok = next == '{'
                      ? detail::read_object_form(in, out)
                      : detail::read_array_form(in, out, std::make_index_sequence<shape_of<Record>.size>{});
  if (!ok) {
    in.place_error_at_close(next == '{' ? '}' : ']');
    return false;
  }
  in.leave();
  return true;
}

// Reads a whole text holding one value of type T, with only whitespace around it.
template <class T>
Result<T, JsonError> parse(std::string_view text) {
  JsonReader in(text);
  T value{};
  if (!read(in, value) || !in.finish()) return unexpected(in.error());
  return value;
}

}  // namespace vekagent::json
