#include "support/toml_reader.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/debug.h"
#include "support/toml_syntax.h"

namespace vekagent {

// A node of the parsed document and the key path that leads to it.
class TomlValue {
 public:
  TomlValue(const toml::node& at, std::string key_path) : node(at), path(std::move(key_path)) {}

  const toml::node& node;
  std::string path;
};

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kMissingField = "missing field ";

std::optional<TomlError::Position> position_of(const toml::source_region& source) {
  if (source.begin.line == 0) return std::nullopt;
  return TomlError::Position{source.begin.line, source.begin.column};
}

TomlError error_at(const TomlValue& value, std::string message) {
  return TomlError(std::move(message), value.path, position_of(value.node.source()));
}

std::string child_path(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

std::string element_path(const std::string& parent, size_t index) { return fmt::format("{}[{}]", parent, index); }

std::string describe_float(double number) {
  std::string text = fmt::format("{}", number);
  // Always show a float as a float: 1.0, not 1.
  if (text.find_first_of(".einf") == std::string::npos) text += ".0";
  return text;
}

template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// How a message names the value it refuses.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string " + debug_str(*node.value<std::string_view>());
    case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<int64_t>());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", describe_float(*node.value<double>()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
    case toml::node_type::date: return fmt::format("date `{}`", streamed(*node.as_date()));
    case toml::node_type::time: return fmt::format("time `{}`", streamed(*node.as_time()));
    case toml::node_type::date_time: return fmt::format("date-time `{}`", streamed(*node.as_date_time()));
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::none: break;
  }
  return "nothing";
}

TomlError invalid_type(const TomlValue& value, std::string_view expected) {
  return error_at(value, fmt::format("invalid type: {}, expected {}", describe(value.node), expected));
}

TomlError invalid_value(const TomlValue& value, std::string_view expected) {
  return error_at(value, fmt::format("invalid value: {}, expected {}", describe(value.node), expected));
}

template <class T>
Result<T, TomlError> read_integer(const TomlValue& value, std::string_view expected) {
  const auto number = value.node.value_exact<int64_t>();
  if (!number) return unexpected(invalid_type(value, expected));
  if (!std::in_range<T>(*number)) return unexpected(invalid_value(value, expected));
  return static_cast<T>(*number);
}

// toml++ keeps a table's keys sorted; readers go through them in document order.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
  std::ranges::sort(entries, [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });
  return entries;
}

bool is_date_or_time(const toml::node& node) { return node.is_date() || node.is_time() || node.is_date_time(); }

Result<void, TomlError> read_keyed(const TomlValue& value, const toml::table* table,
                                   const toml_detail::RecordShape& shape,
                                   const toml_detail::MemberReader& read_member) {
  std::vector<bool> filled(shape.keys.size(), false);
  if (table != nullptr) {
    for (const auto& [key, node] : in_document_order(*table)) {
      const auto found = std::ranges::find(shape.keys, key->str());
      if (found == shape.keys.end()) continue;
      const auto index = static_cast<size_t>(found - shape.keys.begin());
      filled[index] = true;
      auto read = read_member(index, TomlValue(*node, child_path(value.path, key->str())));
      if (!read) return read;
    }
  }
  for (size_t index = 0; index < shape.keys.size(); ++index) {
    if (shape.required[index] && !filled[index]) {
      // The document itself has no useful place to point at.
      const auto position = value.path.empty() ? std::nullopt : position_of(value.node.source());
      return unexpected(TomlError(fmt::format("{}`{}`", kMissingField, shape.keys[index]), value.path, position));
    }
  }
  return {};
}

Result<void, TomlError> read_positional(const TomlValue& value, const toml::array& array,
                                        const toml_detail::RecordShape& shape,
                                        const toml_detail::MemberReader& read_member) {
  const size_t expected = shape.keys.size();
  for (size_t index = 0; index < std::min(array.size(), expected); ++index) {
    auto read = read_member(index, TomlValue(*array.get(index), element_path(value.path, index)));
    if (!read) return read;
  }
  if (array.size() < expected) {
    return unexpected(error_at(
        value, fmt::format("invalid length {}, expected struct {} with {} elements", array.size(), shape.name, expected)));
  }
  if (array.size() > expected) {
    return unexpected(
        error_at(value, fmt::format("invalid length {}, expected {} elements in sequence", array.size(), expected)));
  }
  return {};
}

// --- Mapping toml++'s redefinition errors to "duplicate field `key`" ---------------------------
//
// toml++ refuses a key given twice while parsing and names the key only as it was written, so
// the key is taken from the document at the place the error points to.

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text of line `number` (1-based), without its line break.
std::optional<std::string_view> line_of(std::string_view text, uint32_t number) {
  size_t start = 0;
  for (uint32_t line = 1; line < number; ++line) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return std::nullopt;
    ++start;
  }
  auto line = text.substr(start, text.find('\n', start) - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Byte offset of a 1-based column counted in characters.
size_t byte_offset(std::string_view line, uint32_t column) {
  size_t offset = 0;
  for (uint32_t characters = 1; characters < column && offset < line.size(); ++characters) {
    ++offset;
    while (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

// The key segment (bare, "basic" or 'literal') that starts at `start`, as written.
std::optional<std::string_view> segment_from(std::string_view line, size_t start) {
  if (start >= line.size()) return std::nullopt;
  const char quote = line[start];
  size_t end = start;
  if (quote == '"' || quote == '\'') {
    for (end = start + 1; end < line.size() && line[end] != quote; ++end) {
      if (quote == '"' && line[end] == '\\') ++end;
    }
    if (end >= line.size()) return std::nullopt;
    ++end;
  } else {
    while (end < line.size() && is_bare_key_char(line[end])) ++end;
    if (end == start) return std::nullopt;
  }
  return line.substr(start, end - start);
}

// The key segment, as written, that ends just before `end` (blanks before `end` skipped).
std::optional<std::string_view> segment_before(std::string_view line, size_t end) {
  while (end > 0 && is_blank(line[end - 1])) --end;
  if (end == 0) return std::nullopt;
  const char quote = line[end - 1];
  size_t start = end - 1;
  if (quote == '"' || quote == '\'') {
    for (;;) {
      if (start == 0) return std::nullopt;
      --start;
      if (line[start] != quote) continue;
      size_t backslashes = 0;
      while (quote == '"' && start > backslashes && line[start - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
    }
  } else {
    while (start > 0 && is_bare_key_char(line[start - 1])) --start;
    if (!is_bare_key_char(line[start])) return std::nullopt;
  }
  return line.substr(start, end - start);
}

// The key a written segment stands for, escapes resolved.
std::optional<std::string> key_of_segment(std::string_view segment) {
  if (segment.front() != '"' && segment.front() != '\'') return std::string(segment);
  try {
    const auto parsed = toml::parse(fmt::format("k = {}", segment));
    if (const auto key = parsed["k"].value<std::string>()) return key;
  } catch (const toml::parse_error&) {
  }
  return std::nullopt;
}

struct Header {
  std::string joined;              // its segments as written, joined by "."
  std::string_view last_segment;
};

// The table header ("[a.b]" or "[[a.b]]") that starts at `start`.
std::optional<Header> header_at(std::string_view line, size_t start) {
  if (start >= line.size() || line[start] != '[') return std::nullopt;
  size_t at = start + 1;
  if (at < line.size() && line[at] == '[') ++at;
  Header header;
  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const auto segment = segment_from(line, at);
    if (!segment) return std::nullopt;
    if (!header.joined.empty()) header.joined += '.';
    header.joined += *segment;
    header.last_segment = *segment;
    at += segment->size();
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at < line.size() && line[at] == '.') {
      ++at;
      continue;
    }
    return at < line.size() && line[at] == ']' ? std::optional(header) : std::nullopt;
  }
}

// The text between the first and the last single quote of a message.
std::string quoted_in(std::string_view message) {
  const auto first = message.find('\'');
  const auto last = message.rfind('\'');
  if (first == std::string_view::npos || last <= first) return {};
  std::string quoted(message.substr(first + 1, last - first - 1));
  std::erase_if(quoted, is_blank);
  return quoted;
}

// The key that a redefinition error is about, or nothing when the error is another one.
std::optional<std::string> redefined_key(std::string_view description, std::string_view text,
                                         const toml::source_position& position) {
  if (description.find("cannot redefine existing") == std::string_view::npos) return std::nullopt;
  const auto line = line_of(text, position.line);
  if (!line) return std::nullopt;
  const size_t offset = byte_offset(*line, position.column);

  std::optional<std::string_view> segment;
  if (description.ends_with("as dotted key-value pair")) {
    // Points at the segment that names the existing value.
    segment = segment_from(*line, offset);
  } else if (description.starts_with("Error while parsing table header")) {
    // Points at the header when its last segment is the one given twice; a conflict of an
    // enclosing segment points elsewhere and is left as toml++ words it.
    const auto header = header_at(*line, offset);
    if (header && header->joined == quoted_in(description)) segment = header->last_segment;
  } else {
    // Points at the value of `key = value`.
    size_t end = offset;
    while (end > 0 && is_blank((*line)[end - 1])) --end;
    if (end > 0 && (*line)[end - 1] == '=') segment = segment_before(*line, end - 1);
  }
  if (!segment) return std::nullopt;
  return key_of_segment(*segment);
}

using RootReader = std::function<Result<void, TomlError>(const TomlValue&)>;

// toml++ refuses a key given twice before any value is read, but a failure of the typed
// reading that stands earlier in the document comes first: the text before the line of the
// repeated key is read on its own to find it. Missing members are no such failure, since
// the keys that fill them may come after that line.
std::optional<TomlError> failure_before_line(std::string_view text, uint32_t line, const RootReader& read_root) {
  size_t end = 0;
  for (uint32_t at = 1; at < line && end != std::string_view::npos; ++at) {
    end = text.find('\n', end);
    if (end != std::string_view::npos) ++end;
  }
  if (end == std::string_view::npos) return std::nullopt;
  toml::table root;
  try {
    root = toml::parse(text.substr(0, end));
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  auto read = read_root(TomlValue(root, {}));
  if (read || read.error().message().starts_with(kMissingField)) return std::nullopt;
  return std::move(read.error());
}

}  // namespace

TomlError::TomlError(std::string message, std::string key_path, std::optional<Position> position)
    : message_(std::move(message)), key_path_(std::move(key_path)), position_(position) {}

std::string TomlError::display() const {
  std::string text = message_;
  if (!key_path_.empty()) text += fmt::format(" for key `{}`", key_path_);
  if (position_) text += fmt::format(" at line {} column {}", position_->line, position_->column);
  return text;
}

std::string TomlError::debug() const {
  const auto number = [](uint32_t n) { return std::to_string(n); };
  const std::optional<std::string> key = key_path_.empty() ? std::nullopt : std::optional(key_path_);
  const auto line = position_ ? std::optional(position_->line) : std::nullopt;
  const auto column = position_ ? std::optional(position_->column) : std::nullopt;
  return DebugRecord("TomlError")
      .field("message", debug_str(message_))
      .field("key", debug_option(key, debug_str))
      .field("line", debug_option(line, number))
      .field("column", debug_option(column, number))
      .finish();
}

Result<std::string, TomlError> toml_string(const TomlValue& value) {
  if (const auto text = value.node.value_exact<std::string>()) return *text;
  return unexpected(invalid_type(value, "a string"));
}

Result<bool, TomlError> toml_bool(const TomlValue& value) {
  if (const auto flag = value.node.value_exact<bool>()) return *flag;
  return unexpected(invalid_type(value, "a boolean"));
}

Result<uint16_t, TomlError> toml_u16(const TomlValue& value) { return read_integer<uint16_t>(value, "u16"); }
Result<uint64_t, TomlError> toml_u64(const TomlValue& value) { return read_integer<uint64_t>(value, "u64"); }
Result<size_t, TomlError> toml_usize(const TomlValue& value) { return read_integer<size_t>(value, "usize"); }
Result<int32_t, TomlError> toml_i32(const TomlValue& value) { return read_integer<int32_t>(value, "i32"); }

namespace toml_detail {

Result<void, TomlError> read_record(const TomlValue& value, const RecordShape& shape, const MemberReader& read_member) {
  if (const auto* array = value.node.as_array()) return read_positional(value, *array, shape, read_member);
  if (const auto* table = value.node.as_table()) return read_keyed(value, table, shape, read_member);
  if (is_date_or_time(value.node)) return read_keyed(value, nullptr, shape, read_member);
  return unexpected(invalid_type(value, fmt::format("struct {}", shape.name)));
}

Result<void, TomlError> read_document(std::string_view text,
                                      const std::function<Result<void, TomlError>(const TomlValue&)>& read_root) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& source = error.source();
    const auto key = redefined_key(error.description(), text, source.begin);
    if (!key) return unexpected(TomlError(std::string(error.description()), {}, position_of(source)));
    if (auto earlier = failure_before_line(text, source.begin.line, read_root)) return unexpected(std::move(*earlier));
    return unexpected(TomlError(fmt::format("duplicate field `{}`", *key), {}, position_of(source)));
  }
  return read_root(TomlValue(root, {}));
}

}  // namespace toml_detail

Result<std::vector<TomlStringEntry>, TomlError> parse_toml_string_entries(std::string_view text) {
  std::vector<TomlStringEntry> entries;
  auto read = toml_detail::read_document(text, [&](const TomlValue& root) -> Result<void, TomlError> {
    for (const auto& [key, node] : in_document_order(*root.node.as_table())) {
      if (const auto value = node->value_exact<std::string>()) entries.push_back({std::string(key->str()), *value});
    }
    return {};
  });
  if (!read) return unexpected(std::move(read.error()));
  return entries;
}

}  // namespace vekagent
