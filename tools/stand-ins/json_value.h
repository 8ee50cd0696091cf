#pragma once

// JSON documents of any shape, as the stand-ins keep their state and print their answers. They
// read and write JSON as Python's json module does with its defaults: objects keep the order of
// their keys (a key given twice keeps its first place and its last value), integers of any
// size stay as written, NaN and Infinity are read, and text is written with every character
// outside printable ASCII as a \u escape.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vekagent::standins {

class Json {
 public:
  // An integer as its decimal digits, with "-" before a negative one.
  struct Integer {
    std::string digits;
  };
  using Array = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  using Object = std::vector<Member>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool value) : value_(value) {}
  Json(int64_t value) : value_(Integer{std::to_string(value)}) {}
  Json(int value) : Json(int64_t{value}) {}
  Json(double value) : value_(value) {}
  Json(Integer value) : value_(std::move(value)) {}
  Json(std::string value) : value_(std::move(value)) {}
  Json(const char* value) : value_(std::string(value)) {}
  Json(Array value) : value_(std::move(value)) {}
  Json(Object value) : value_(std::move(value)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  // Each throws JsonTypeError when the value is of another kind.
  const std::string& text() const;
  Object& object();
  const Object& object() const;
  const Array& array() const;

  // The member of that key; none when this is no object or has no such member.
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  // The member of that key; throws JsonTypeError when there is none.
  const Json& at(std::string_view key) const;
  // Sets a member of an object: in its place when the key is there, else at the end.
  void set(std::string key, Json value);
  // Removes a member of an object.
  void erase(std::string_view key);

  // An integer, beyond 64 bits saturated; throws JsonTypeError for anything else.
  int64_t to_int64() const;
  // Whether Python takes the value for true: not null, false, zero, or an empty text or container.
  bool truthy() const;
  // The number as a double (float() of it); a text is read as float() reads one. Throws
  // JsonTypeError for anything else.
  double to_double() const;

  // The whole text as one JSON value; throws JsonSyntaxError.
  static Json parse(std::string_view text);

  // json.dumps(): with `indent` (0 or more) a line for every member and element, indented by
  // that many spaces a level; without (negative) all on one line, ", " and ": " between.
  // `sort_keys` writes the members of objects in the order of their keys.
  std::string dump(int indent, bool sort_keys = false) const;

 private:
  void write(std::string& out, int indent, bool sort_keys, int level) const;

  std::variant<std::nullptr_t, bool, Integer, double, std::string, Array, Object> value_;
};

class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of another kind than the one asked for.
class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vekagent::standins
