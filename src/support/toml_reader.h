#pragma once

// Typed reading of TOML documents into records.
//
// A record is described once, as a list of members with the rule that reads each value:
//
//   const TomlRecord<ServerId> record("ServerId", {
//       toml_member("hostname", &ServerId::hostname, toml_string),
//       ...
//   });
//   Result<ServerId, TomlError> id = record.parse(text);
//
// Rules shared by every record:
//  - a table is read in the keyed form: keys in document order, matched exactly; keys the
//    record does not have are skipped with their values; after the last key the first
//    required member (declaration order) that no key filled fails with "missing field `x`";
//    a member is required unless its type is a std::optional;
//  - an array is read in the positional form: one value per member in declaration order;
//  - a date-time where a record is expected reads as an empty table;
//  - no value is converted from another type;
//  - the first failure in document order is the one reported.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vekagent {

// A reading error: the message ("missing field `log`") and where it lies, as far as known:
// the key path (`agent.broker_port`, `log[3]`) and the line and column of the document.
class TomlError {
 public:
  struct Position {
    uint32_t line;
    uint32_t column;
    friend bool operator==(const Position&, const Position&) = default;
  };

  explicit TomlError(std::string message, std::string key_path = {}, std::optional<Position> position = {});

  const std::string& message() const { return message_; }
  const std::string& key_path() const { return key_path_; }
  const std::optional<Position>& position() const { return position_; }

  // "message for key `a.b` at line 3 column 7", the location parts left out when unknown.
  std::string display() const;
  // TomlError { message: "…", key: Some("a.b"), line: Some(3), column: Some(7) }
  std::string debug() const;

  friend bool operator==(const TomlError&, const TomlError&) = default;

 private:
  std::string message_;
  std::string key_path_;
  std::optional<Position> position_;
};

// One value of a parsed document together with its key path; only the rules below look inside.
class TomlValue;

// Value rules: each reads one value or fails with "invalid type: …, expected …" or, for an
// integer out of range, "invalid value: …, expected …".
Result<std::string, TomlError> toml_string(const TomlValue& value);
Result<bool, TomlError> toml_bool(const TomlValue& value);
Result<uint16_t, TomlError> toml_u16(const TomlValue& value);
Result<uint64_t, TomlError> toml_u64(const TomlValue& value);
Result<size_t, TomlError> toml_usize(const TomlValue& value);  // a machine word, 0 or more
Result<int32_t, TomlError> toml_i32(const TomlValue& value);

// A key of a record and how its value is read and stored.
template <class Record>
struct TomlMember {
  std::string_view key;
  bool required;
  std::function<Result<void, TomlError>(const TomlValue&, Record&)> read;
};

namespace toml_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

struct RecordShape {
  std::string_view name;
  std::vector<std::string_view> keys;
  std::vector<bool> required;
};

using MemberReader = std::function<Result<void, TomlError>(size_t index, const TomlValue&)>;

// Walks `value` as the record `shape` describes, calling `read_member` for every member given.
Result<void, TomlError> read_record(const TomlValue& value, const RecordShape& shape,
                                    const MemberReader& read_member);

// Parses a whole document (a leading byte-order mark skipped) and hands its root table on.
Result<void, TomlError> read_document(std::string_view text,
                                      const std::function<Result<void, TomlError>(const TomlValue&)>& read_root);

}  // namespace toml_detail

// A member read by `rule` (any callable taking a TomlValue and returning Result<T, TomlError>)
// and stored into `field`, which holds a T, a std::optional<T> or a type constructed from T.
template <class Record, class Field, class Rule>
TomlMember<Record> toml_member(std::string_view key, Field Record::*field, Rule rule) {
  return {key, !toml_detail::is_optional<Field>::value,
          [field, rule](const TomlValue& value, Record& record) -> Result<void, TomlError> {
            auto read = rule(value);
            if (!read) return unexpected(std::move(read.error()));
            record.*field = Field(std::move(*read));
            return {};
          }};
}

// The description of a record; also a rule, so records nest.
template <class Record>
class TomlRecord {
 public:
  // `name` is the record's type name; messages show it after "struct " ("struct AgentConfig").
  TomlRecord(std::string_view name, std::vector<TomlMember<Record>> members) : members_(std::move(members)) {
    shape_.name = name;
    for (const auto& member : members_) {
      shape_.keys.push_back(member.key);
      shape_.required.push_back(member.required);
    }
  }

  Result<Record, TomlError> operator()(const TomlValue& value) const {
    Record record{};
    auto read = toml_detail::read_record(value, shape_, [&](size_t index, const TomlValue& member_value) {
      return members_[index].read(member_value, record);
    });
    if (!read) return unexpected(std::move(read.error()));
    return record;
  }

  // Reads a whole document as this record.
  Result<Record, TomlError> parse(std::string_view text) const {
    std::optional<Record> record;
    auto read = toml_detail::read_document(text, [&](const TomlValue& root) -> Result<void, TomlError> {
      auto value = (*this)(root);
      if (!value) return unexpected(std::move(value.error()));
      record = std::move(*value);
      return {};
    });
    if (!read) return unexpected(std::move(read.error()));
    return std::move(*record);
  }

 private:
  std::vector<TomlMember<Record>> members_;
  toml_detail::RecordShape shape_;
};

// A top-level key whose value is a string.
struct TomlStringEntry {
  std::string key;
  std::string value;
  friend bool operator==(const TomlStringEntry&, const TomlStringEntry&) = default;
};

// The top-level entries of a document whose values are strings, in document order; every
// other entry (numbers, arrays, tables and what they hold) is left out.
Result<std::vector<TomlStringEntry>, TomlError> parse_toml_string_entries(std::string_view text);

}  // namespace vekagent
