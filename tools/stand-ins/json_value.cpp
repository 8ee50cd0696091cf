/*
 * Reads and writes JSON text as Python's json module does, behind the Json value type declared in
 * the header. Json::parse first checks that the text is UTF-8, then hands it to Reader, a
 * recursive-descent reader with a single byte cursor that throws JsonSyntaxError naming the byte
 * where it stopped. Json::dump calls the private write, which walks the variant recursively and
 * uses write_string and json_number to spell out text and floating-point numbers. The accessors on
 * Json throw JsonTypeError when the value is of another kind, except find, which returns null.
 */
#include "json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.h"
#include "support/unicode.h"
#include "text.h"

namespace vekagent::standins {
namespace {

// Deeper documents are refused before they could exhaust the stack.
constexpr int kMostDepth = 900;

// Holds a view of the text, so the text must outlive the Reader; every read method advances at_
// past what it consumed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The value must fill the whole text apart from surrounding whitespace, so "1 2" fails with
  // "extra data" at byte 2.
  Json document() {
    Json value = read_value(0);
    skip_space();
    if (at_ < text_.size()) fail("extra data");
    return value;
  }

 private:
  [[noreturn]] void fail(std::string_view what) const {
    throw JsonSyntaxError(fmt::format("{} at byte {}", what, at_));
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // substr clamps at the end of the text, so a word that runs past the end simply fails to match
  // and the cursor stays put.
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // The depth counts enclosing containers: the top value is at 0, and any value more than 900
  // containers deep fails before recursing further.
  Json read_value(int depth) {
    if (depth > kMostDepth) fail("nested too deep");
    skip_space();
    if (at_ == text_.size()) fail("expecting value");
    switch (text_[at_]) {
      case '{': return read_object(depth);
      case '[': return read_array(depth);
      case '"': return read_string();
      default: break;
    }
    if (take("null")) return nullptr;
    if (take("true")) return true;
    if (take("false")) return false;
    if (take("NaN")) return std::nan("");
    // "-Infinity" has to be tried before read_number, which would otherwise take the "-" and then
    // find no digits.
    if (take("Infinity")) return HUGE_VAL;
    if (take("-Infinity")) return -HUGE_VAL;
    return read_number();
  }

  // A repeated key goes through set, so "{\"a\":1,\"a\":2}" keeps "a" in its first position with
  // the value 2.
  Json read_object(int depth) {
    ++at_;
    Json object = Json::Object();
    skip_space();
    if (take("}")) return object;
    for (;;) {
      skip_space();
      if (at_ == text_.size() || text_[at_] != '"') fail("expecting property name enclosed in double quotes");
      std::string key = read_string().text();
      skip_space();
      if (!take(":")) fail("expecting ':' delimiter");
      object.set(std::move(key), read_value(depth + 1));
      skip_space();
      if (take("}")) return object;
      if (!take(",")) fail("expecting ',' delimiter");
    }
  }

  Json read_array(int depth) {
    ++at_;
    Json::Array array;
    skip_space();
    if (take("]")) return array;
    for (;;) {
      array.push_back(read_value(depth + 1));
      skip_space();
      if (take("]")) return array;
      if (!take(",")) fail("expecting ',' delimiter");
    }
  }

  // Four hexadecimal digits after "\u"; none when they are not there.
  std::optional<char32_t> hex_unit() {
    // All six bytes must be present; with fewer, or with any non-hex digit, the cursor does not
    // move and the caller treats the escape as invalid.
    if (text_.substr(at_, 2) != "\\u" || at_ + 6 > text_.size()) return std::nullopt;
    char32_t unit = 0;
    for (const char c : text_.substr(at_ + 2, 4)) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    at_ += 6;
    return unit;
  }

  Json read_string() {
    ++at_;
    std::string out;
    for (;;) {
      if (at_ == text_.size()) fail("unterminated string");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      // Raw bytes below 0x20, including a literal newline, must be escaped inside a string.
      if (static_cast<unsigned char>(c) < 0x20) fail("invalid control character");
      if (c != '\\') {
        out += c;
        ++at_;
        continue;
      }
      if (at_ + 1 == text_.size()) fail("unterminated string");
      // The two tables match up by position, so 'n' at index 5 of kEscapes yields '\n' at index 5
      // of kEscaped.
      static constexpr std::string_view kEscapes = "\"\\/bfnrt";
      static constexpr std::string_view kEscaped = "\"\\/\b\f\n\r\t";
      if (const size_t simple = kEscapes.find(text_[at_ + 1]); simple != std::string_view::npos) {
        out += kEscaped[simple];
        at_ += 2;
        continue;
      }
      const auto unit = hex_unit();
      if (!unit) fail("invalid escape");
      char32_t code = *unit;
      // A high surrogate followed by an escaped low one is the pair's character; a lone one stays.
      if (code >= 0xD800 && code <= 0xDBFF) {
        // If the next escape is not a low surrogate, the cursor moves back so the next pass of the
        // loop reads that escape as a character of its own.
        const size_t before = at_;
        const auto low = hex_unit();
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        } else {
          at_ = before;
        }
      }
      append_utf8(out, code);
    }
  }

  // A number with neither a fraction nor an exponent stays as its digits, of any length; anything
  // else becomes a double through strtod.
  Json read_number() {
    const size_t start = at_;
    const auto digits = [&] {
      const size_t first = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - first;
    };
    take("-");
    // A leading 0 stands alone: "01" reads as 0 with 1 left over.
    if (!take("0") && digits() == 0) {
      at_ = start;
      fail("expecting value");
    }
    bool integer = true;
    // A point with no digits after it is left unread, so "1." reads as 1 and the "." then fails as
    // extra data or as a missing delimiter.
    if (const size_t point = at_; take(".")) {
      if (digits() == 0)
        at_ = point;
      else
        integer = false;
    }
    if (const size_t e = at_; take("e") || take("E")) {
      if (!take("+")) take("-");
      if (digits() == 0)
        at_ = e;
      else
        integer = false;
    }
    const std::string number(text_.substr(start, at_ - start));
    if (!integer) return std::strtod(number.c_str(), nullptr);
    // Normalising "-0" to "0" means the integer zero is written back as "0" and that truthy treats
    // it as false.
    return Json::Integer{number == "-0" ? "0" : number};
  }

  std::string_view text_;
  size_t at_ = 0;
};

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (size_t at = 0; at < text.size();) {
    const char32_t code = next_code_point(text, at);
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (code >= 0x20 && code < 0x7F) {
          out += static_cast<char>(code);
        } else if (code < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(code));
        } else {
          const char32_t offset = code - 0x10000;
          out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<uint32_t>(0xD800 + (offset >> 10)),
                             static_cast<uint32_t>(0xDC00 + (offset & 0x3FF)));
        }
    }
  }
  out += '"';
}

// A number as json.dumps() writes a float: NaN, Infinity and -Infinity by name, any other as
// repr() does, with the shortest digits that read back the same, "1e+16" from 1e16 up and below
// 1e-4, and ".0" on an integral value.
std::string json_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same double,
  // e.g. "1.2345e+03" for 1234.5.
  const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<size_t>(written.ptr - buffer));
  // "-d.ddde±XX": the sign, the digits and the exponent of the first digit.
  const bool negative = scientific[0] == '-';
  const size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is skipped; a '-' is kept for the sign of the
  // exponent.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);
  std::string out = negative ? "-" : "";
  // 1e16 gives digits "1" and exponent 16, so "1e+16"; 0.0001 has exponent -4 and is written
  // "0.0001", while 0.00001 becomes "1e-05".
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  }
  if (exponent < 0) return out + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  const auto whole = static_cast<size_t>(exponent) + 1;
  // 100.0 gives digits "1" and whole 3, so "1", "00" and ".0" make "100.0"; -0.0 becomes "-0.0".
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace

const std::string& Json::text() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  throw JsonTypeError("not a text");
}

Json::Object& Json::object() {
  if (auto* object = std::get_if<Object>(&value_)) return *object;
  throw JsonTypeError("not an object");
}

// The non-const overload changes nothing, so the const one borrows it through const_cast and the
// lookup logic exists only once.
const Json::Object& Json::object() const { return const_cast<Json*>(this)->object(); }

const Json::Array& Json::array() const {
  if (const auto* array = std::get_if<Array>(&value_)) return *array;
  throw JsonTypeError("not an array");
}

const Json* Json::find(std::string_view key) const { return const_cast<Json*>(this)->find(key); }

// A linear search that returns the first member with that key.
Json* Json::find(std::string_view key) {
  auto* object = std::get_if<Object>(&value_);
  if (object == nullptr) return nullptr;
  const auto member = std::find_if(object->begin(), object->end(), [&](const Member& m) { return m.first == key; });
  return member == object->end() ? nullptr : &member->second;
}

const Json& Json::at(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) throw JsonTypeError("no member " + repr(key));
  return *value;
}

// On a value that is not an object, find returns null and object() then throws JsonTypeError.
void Json::set(std::string key, Json value) {
  if (Json* member = find(key)) {
    *member = std::move(value);
  } else {
    object().emplace_back(std::move(key), std::move(value));
  }
}

// Removes every member with that key; a missing key is no error, but a non-object throws.
void Json::erase(std::string_view key) {
  std::erase_if(object(), [&](const Member& m) { return m.first == key; });
}

bool Json::truthy() const {
  return std::visit(
      [](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return false;
        } else if constexpr (std::is_same_v<T, bool>) {
          return value;
        } else if constexpr (std::is_same_v<T, Integer>) {
          // Integers from the reader or from int64_t never spell zero as "-0", so comparing
          // against "0" is enough.
          return value.digits != "0";
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN compares unequal to 0, so it counts as true, as in Python.
          return value != 0;
        } else {
          return !value.empty();
        }
      },
      value_);
}

int64_t Json::to_int64() const {
  const auto* integer = std::get_if<Integer>(&value_);
  if (integer == nullptr) throw JsonTypeError("not an integer");
  return saturated_int64(integer->digits);
}

double Json::to_double() const {
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag ? 1.0 : 0.0;
  if (const auto* number = std::get_if<double>(&value_)) return *number;
  if (const auto* integer = std::get_if<Integer>(&value_)) {
    const double value = std::strtod(integer->digits.c_str(), nullptr);
    // Digits beyond the range of a double give infinity from strtod, which is refused with
    // Python's message.
    if (std::isinf(value)) throw JsonTypeError("int too large to convert to float");
    return value;
  }
  if (const auto* text = std::get_if<std::string>(&value_)) {
    if (const auto value = parse_float(*text)) return *value;
    throw JsonTypeError("could not convert string to float: " + repr(*text));
  }
  throw JsonTypeError("float() argument must be a string or a real number");
}

Json Json::parse(std::string_view text) {
  // The Reader works on bytes, so UTF-8 validity is checked once for the whole text before reading
  // starts.
  if (!is_valid_utf8(text)) throw JsonSyntaxError("the text is not UTF-8");
  return Reader(text).document();
}

std::string Json::dump(int indent, bool sort_keys) const {
  std::string out;
  write(out, indent, sort_keys, 0);
  return out;
}

void Json::write(std::string& out, int indent, bool sort_keys, int level) const {
  // Between entries, and before the first and after the last, of a container at this level.
  const auto separator = [&](bool first, int at_level) {
    // With an indent, the newline after the comma replaces the space.
    if (!first) out += indent >= 0 ? "," : ", ";
    if (indent >= 0) out += '\n' + std::string(static_cast<size_t>(indent * at_level), ' ');
  };
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Integer>) {
          out += value.digits;
        } else if constexpr (std::is_same_v<T, double>) {
          out += json_number(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_string(out, value);
        } else if constexpr (std::is_same_v<T, Array>) {
          if (value.empty()) {
            out += "[]";
            return;
          }
          out += '[';
          for (size_t i = 0; i < value.size(); ++i) {
            separator(i == 0, level + 1);
            value[i].write(out, indent, sort_keys, level + 1);
          }
          // With indent 2, [1,2] at level 0 gives "[\n  1,\n  2\n]"; with a negative indent it
          // gives "[1, 2]".
          if (indent >= 0) separator(true, level);
          out += ']';
        } else {
          if (value.empty()) {
            out += "{}";
            return;
          }
          // Pointers let the members be reordered for sort_keys without copying them; comparing
          // UTF-8 bytes gives the same order as comparing code points.
          std::vector<const Member*> members;
          for (const Member& member : value) members.push_back(&member);
          if (sort_keys) {
            std::stable_sort(members.begin(), members.end(),
                             [](const Member* a, const Member* b) { return a->first < b->first; });
          }
          out += '{';
          for (size_t i = 0; i < members.size(); ++i) {
            separator(i == 0, level + 1);
            write_string(out, members[i]->first);
            // The key is followed by ": " both with and without an indent.
            out += ": ";
            members[i]->second.write(out, indent, sort_keys, level + 1);
          }
          if (indent >= 0) separator(true, level);
          out += '}';
        }
      },
      value_);
}

}  // namespace vekagent::standins
