/*
 * Implements the JsonReader cursor. Scalar readers parse strings, numbers and literals straight
 * from the text at pos_. Containers are walked by enter, next_element or next_key, and leave,
 * driven by the header's templates. skip_value steps over unknown values with a bracket stack
 * instead of recursion. Every failure goes through fail_at_index, which keeps only the first
 * message and its byte index. A record's own errors stay unplaced until place_error_at_close or
 * error() places them, and error() turns the index into a line counted from 1 and a byte column.
 */
#include "support/json_reader.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/utf8.h"
#include "support/json_string_bytes.h"

namespace vekagent::json {
namespace {

// Takes int so that peek()'s result, kEnd included, can be tested; kEnd is never a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string JsonError::display() const { return fmt::format("{} at line {} column {}", message_, line_, column_); }

std::string JsonError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_str(message_), line_, column_);
}

// A number as written: its kind and, for an integer, its magnitude. Numbers with a fraction
// or an exponent, and integers beyond 64 bits, are never stored in a record, so only their
// text is kept for the error message.
struct JsonReader::Number {
  // Float covers every number that is not a checked 64-bit integer.
  enum class Kind { NonNegative, Negative, Float };
  Kind kind = Kind::NonNegative;
  uint64_t magnitude = 0;
  std::string_view text;
};

// Skips only the four JSON whitespace bytes, so afterwards pos_ stands at the byte returned and
// bump() takes exactly it. The unsigned char cast keeps bytes above 127 positive, so they never
// equal kEnd.
int JsonReader::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return kEnd;
}

// Later failures, raised as callers unwind, leave the first message and index unchanged but still
// return false so every caller stops.
bool JsonReader::fail_at_index(std::string_view message, size_t index) {
  if (!failed_) {
    failed_ = true;
    error_message_ = message;
    error_index_ = index;
  }
  return false;
}

bool JsonReader::fail_at_next(std::string_view message) {
  // One byte past pos_, capped at the end: with pos_ 4 in a 10-byte text the index is 5, so the
  // column counts the offending byte as read.
  return fail_at_index(message, std::min(text_.size(), pos_ + 1));
}

bool JsonReader::fail_here(std::string_view message) { return fail_at_index(message, pos_); }

bool JsonReader::fail_in_record(std::string message) { return fail_at_index(message, kUnplaced); }

void JsonReader::place_error_at_close(char closing) {
  // Acts only on an unplaced error. It moves past a closing bracket that follows, so a missing
  // field in "{}" is reported after the '}'.
  if (!failed_ || error_index_ != kUnplaced) return;
  if (peek() == static_cast<unsigned char>(closing)) bump();
  error_index_ = pos_;
}

JsonError JsonReader::error() const {
  const size_t index = error_index_ == kUnplaced ? pos_ : error_index_;
  const std::string_view before = text_.substr(0, index);
  const size_t last_newline = before.rfind('\n');
  const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto lines_before = static_cast<size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return JsonError(error_message_, lines_before + 1, index - line_start);
}

// The caller has already taken the literal's first byte. pos_ advances before the comparison, so a
// mismatch is reported after the wrong byte.
bool JsonReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ == text_.size()) return fail_here("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

bool JsonReader::take_null(bool& was_null) {
  // A lone 'n' commits to null: "nul" then fails inside parse_ident instead of being left for the
  // caller.
  was_null = peek() == 'n';
  if (!was_null) return true;
  bump();
  return parse_ident("ull");
}

// After the opening quote. `text` is the decoded string: a view of the input when it holds
// no escape, else of `scratch`.
bool JsonReader::parse_string(std::string& scratch, std::string_view& text) {
  // Nothing is copied until the first backslash. Plain runs are only scanned; then scratch is
  // cleared and every later run and decoded escape is appended to it.
  const size_t size = text_.size();
  size_t run_start = pos_;
  bool escaped = false;
  for (;;) {
    while (pos_ < size && detail::kStringBytes[static_cast<unsigned char>(text_[pos_])] == detail::kPlain) ++pos_;
    if (pos_ == size) return fail_here("EOF while parsing a string");
    switch (detail::kStringBytes[static_cast<unsigned char>(text_[pos_])]) {
      case detail::kQuoteOrBackslash:
        // Unescaped string ends here: the result is the input slice itself.
        if (!escaped && text_[pos_] == '"') {
          text = text_.substr(run_start, pos_ - run_start);
          ++pos_;
          return true;
        }
        if (!escaped) {
          scratch.clear();
          escaped = true;
        }
        scratch.append(text_.substr(run_start, pos_ - run_start));
        // Once escaped, a quote ends the string in scratch and a backslash starts an escape;
        // run_start then resumes after it.
        if (text_[pos_++] == '"') {
          text = scratch;
          return true;
        }
        if (!parse_escape(scratch)) return false;
        run_start = pos_;
        break;
      case detail::kControl:
        ++pos_;
        // pos_ moves past the control byte first, so the column counts it.
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      default: {
        // Any other class is checked as a UTF-8 sequence. pos_ moves past its reported length
        // before validity is checked.
        const Utf8Sequence sequence = utf8_sequence_at(text_, pos_);
        pos_ += sequence.length;
        if (!sequence.valid) return fail_here("invalid unicode code point");
      }
    }
  }
}

// After the backslash.
bool JsonReader::parse_escape(std::string& scratch) {
  if (pos_ == text_.size()) return fail_here("EOF while parsing a string");
  switch (text_[pos_++]) {
    case '"': scratch += '"'; return true;
    case '\\': scratch += '\\'; return true;
    case '/': scratch += '/'; return true;
    case 'b': scratch += '\b'; return true;
    case 'f': scratch += '\f'; return true;
    case 'n': scratch += '\n'; return true;
    case 'r': scratch += '\r'; return true;
    case 't': scratch += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  // A code in D800 to DBFF must pair with a following trailing escape; a trailing surrogate alone
  // is refused.
  uint32_t code = 0;
  if (!parse_hex_escape(code)) return false;
  if (is_low_surrogate(code)) return fail_here("lone trailing surrogate in hex escape");
  if (is_high_surrogate(code)) {
    // A leading surrogate must be followed at once by the escape of a trailing one.
    for (const char expected : {'\\', 'u'}) {
      if (pos_ == text_.size()) return fail_here("EOF while parsing a string");
      if (text_[pos_++] != expected) return fail_here("unexpected end of hex escape");
    }
    uint32_t trailing = 0;
    if (!parse_hex_escape(trailing)) return false;
    if (!is_low_surrogate(trailing)) return fail_here("lone leading surrogate in hex escape");
    code = 0x10000 + ((code - 0xD800) << 10) + (trailing - 0xDC00);
  }
  append_utf8(scratch, code);
  return true;
}

// Exactly four hex digits of either case, read most significant first: "00e9" gives 0xE9.
bool JsonReader::parse_hex_escape(uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == text_.size()) return fail_here("EOF while parsing a string");
    const char c = text_[pos_++];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return fail_here("invalid escape");
    }
    unit = unit * 16 + digit;
  }
  return true;
}

// At the '-' or first digit.
bool JsonReader::parse_number(Number& number) {
  // Follows JSON's grammar: an optional '-', then '0' alone or a digit run, then an optional
  // fraction and an optional exponent, each needing a digit.
  const size_t start = pos_;
  const size_t size = text_.size();
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ == size) return fail_here("EOF while parsing a value");
  const char first = text_[pos_++];
  uint64_t magnitude = 0;
  bool beyond_64_bits = false;
  // "01" is refused, with the error placed after the '1'.
  if (first == '0') {
    if (pos_ < size && is_digit(text_[pos_])) return fail_at_next("invalid number");
  } else if (is_digit(first)) {
    magnitude = static_cast<uint64_t>(first - '0');
    for (; pos_ < size && is_digit(text_[pos_]); ++pos_) {
      const auto digit = static_cast<uint64_t>(text_[pos_] - '0');
      // magnitude * 10 + digit exceeds the maximum exactly when magnitude > (max - digit) / 10.
      // Accumulation goes on, but the flag makes the number Float, so the wrapped value is never
      // used.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) beyond_64_bits = true;
      magnitude = magnitude * 10 + digit;
    }
  } else {
    return fail_here("invalid number");
  }
  bool has_fraction_or_exponent = false;
  if (pos_ < size && text_[pos_] == '.') {
    ++pos_;
    if (pos_ == size) return fail_at_next("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at_next("invalid number");
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    has_fraction_or_exponent = true;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ == size) return fail_here("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fail_here("invalid number");
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    has_fraction_or_exponent = true;
  }
  number.text = text_.substr(start, pos_ - start);
  number.magnitude = magnitude;
  constexpr uint64_t kMostNegative = uint64_t{1} << 63;
  // -9223372036854775808 (magnitude 2^63) still fits int64; a larger negative magnitude is
  // reported as floating point, like fractions and exponents.
  if (has_fraction_or_exponent || beyond_64_bits || (negative && magnitude > kMostNegative)) {
    number.kind = Number::Kind::Float;  // taken as a number with a fraction
  } else {
    number.kind = negative ? Number::Kind::Negative : Number::Kind::NonNegative;
  }
  return true;
}

bool JsonReader::fail_number(const Number& number, std::string_view expected, bool wrong_type) {
  // E.g. "invalid value: integer `70000`, expected u16" or "invalid type: floating point `1.5`,
  // expected u32".
  const std::string_view word = number.kind == Number::Kind::Float ? "floating point" : "integer";
  return fail_here(fmt::format("{}: {} `{}`, expected {}", wrong_type ? "invalid type" : "invalid value", word,
                               number.text, expected));
}

template <class Int>
bool JsonReader::read_integer(Int& out, std::string_view expected) {
  const int next = peek();
  // A non-number is reported as a wrong type and is consumed if it is a scalar.
  if (next != '-' && !is_digit(next)) return fail_invalid_type(expected);
  Number number;
  if (!parse_number(number)) return false;
  switch (number.kind) {
    case Number::Kind::Float:
      return fail_number(number, expected, true);
    case Number::Kind::NonNegative:
      // 70000 for u16 exceeds 65535 and is an invalid value; 3.0 is an invalid type because it is
      // Float.
      if (number.magnitude > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
        return fail_number(number, expected, false);
      }
      out = static_cast<Int>(number.magnitude);
      return true;
    case Number::Kind::Negative:
      if constexpr (std::is_unsigned_v<Int>) {
        // -0 reads as 0 for unsigned types; any other negative fails.
        if (number.magnitude != 0) return fail_number(number, expected, false);
        out = 0;
      } else {
        // -(min + 1) + 1 gives |min| without overflowing Int: 2^63 for int64.
        const auto lowest = static_cast<uint64_t>(-(std::numeric_limits<Int>::min() + 1)) + 1;
        if (number.magnitude > lowest) return fail_number(number, expected, false);
        out = static_cast<Int>(0 - number.magnitude);  // two's complement wraps to the negative value
      }
      return true;
  }
  return false;
}

bool JsonReader::read_i64(int64_t& out) { return read_integer(out, "i64"); }
bool JsonReader::read_u32(uint32_t& out) { return read_integer(out, "u32"); }
bool JsonReader::read_u16(uint16_t& out) { return read_integer(out, "u16"); }

bool JsonReader::read_string(std::string& out) {
  // out is assigned from the view, copying the text out of the input or scratch.
  if (peek() != '"') return fail_invalid_type("a string");
  bump();
  std::string_view text;
  if (!parse_string(value_scratch_, text)) return false;
  out.assign(text);
  return true;
}

bool JsonReader::read_bool(bool& out) {
  switch (peek()) {
    case 't':
      bump();
      out = true;
      return parse_ident("rue");
    case 'f':
      bump();
      out = false;
      return parse_ident("alse");
    default:
      return fail_invalid_type("a boolean");
  }
}

// A scalar ahead is consumed so the error falls after it. `"abc"` where u32 is expected reports
// "invalid type: string \"abc\", expected u32". For '[' or '{' nothing is taken. A malformed
// literal or string reports its own syntax error instead.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int next = peek();
  switch (next) {
    case 'n':
      bump();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      bump();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      bump();
      std::string_view text;
      if (!parse_string(value_scratch_, text)) return false;
      found = "string " + debug_str(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    case kEnd:
      return fail_at_next("EOF while parsing a value");
    default: {
      // A byte that can start no value.
      if (next != '-' && !is_digit(next)) return fail_at_next("expected value");
      Number number;
      if (!parse_number(number)) return false;
      return fail_number(number, expected, true);
    }
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool JsonReader::skip_value() {
  // Each pass reads one scalar or opens one container, then closes whatever ends there, so depth
  // costs only this string.
  std::string open;  // the brackets of the containers being skipped, innermost last
  for (;;) {
    // One value, or the opening bracket of a container.
    const int next = peek();
    bool opened = false;
    switch (next) {
      case 'n':
      case 't':
      case 'f':
        bump();
        if (!parse_ident(next == 'n' ? "ull" : next == 't' ? "rue" : "alse")) return false;
        break;
      case '"': {
        bump();
        std::string_view ignored;
        if (!parse_string(value_scratch_, ignored)) return false;
        break;
      }
      case '[':
      case '{':
        bump();
        open += static_cast<char>(next);
        opened = true;
        break;
      case kEnd:
        return fail_at_next("EOF while parsing a value");
      default: {
        if (next != '-' && !is_digit(next)) return fail_at_next("expected value");
        Number ignored;
        if (!parse_number(ignored)) return false;
      }
    }
    // Close every container that ends here; stop before the next element or member.
    bool after_value = !opened;
    for (;;) {
      if (open.empty()) return true;
      const bool in_list = open.back() == '[';
      const int c = peek();
      // A comma after a value leads to the next entry; for an object, its key and colon are read
      // below.
      if (after_value && c == ',') {
        bump();
        break;
      }
      if (c == (in_list ? ']' : '}')) {
        bump();
        open.pop_back();
        after_value = true;
        continue;
      }
      if (c == kEnd) return fail_at_next(in_list ? "EOF while parsing a list" : "EOF while parsing an object");
      if (after_value) return fail_at_next(in_list ? "expected `,` or `]`" : "expected `,` or `}`");
      // Neither a close nor the end follows an opening bracket, so the first entry starts here.
      break;  // the first element or member of the container just opened
    }
    // Every object entry, the first one included, needs a string key and a colon before its value.
    if (open.back() == '{') {
      const int c = peek();
      if (c != '"') return fail_at_next(c == kEnd ? "EOF while parsing an object" : "key must be a string");
      bump();
      std::string_view ignored;
      if (!parse_string(value_scratch_, ignored) || !take_colon()) return false;
    }
  }
}

bool JsonReader::enter() {
  // From 128, the 128th nested container brings the count to 0 and fails, so 127 levels are
  // allowed.
  if (--remaining_depth_ == 0) return fail_at_next("recursion limit exceeded");
  bump();
  return true;
}

// A comma is required between entries. A comma before the first entry is not taken here, so the
// value reader refuses it. "[1,]" fails as a trailing comma.
bool JsonReader::step_to_entry(bool& first, char closing, int& next) {
  const bool in_list = closing == ']';
  next = peek();
  if (next == closing) return true;
  if (next == ',' && !first) {
    bump();
    next = peek();
  } else if (next == kEnd) {
    return fail_at_next(in_list ? "EOF while parsing a list" : "EOF while parsing an object");
  } else if (!first) {
    return fail_at_next(in_list ? "expected `,` or `]`" : "expected `,` or `}`");
  }
  first = false;
  if (next == closing) return fail_at_next("trailing comma");
  if (next == kEnd) return fail_at_next("EOF while parsing a value");
  return true;
}

bool JsonReader::next_element(bool& first, bool& has_element) {
  int next = kEnd;
  if (!step_to_entry(first, ']', next)) return false;
  has_element = next != ']';
  return true;
}

// Extra elements fail: for a two-member record, "[1,2,3]" gives "trailing characters" and "[1,2,]"
// gives "trailing comma".
bool JsonReader::end_array() {
  switch (peek()) {
    case ']':
      bump();
      return true;
    case ',':
      bump();
      return fail_at_next(peek() == ']' ? "trailing comma" : "trailing characters");
    case kEnd:
      return fail_at_next("EOF while parsing a list");
    default:
      return fail_at_next("trailing characters");
  }
}

bool JsonReader::next_key(bool& first, bool& has_key, std::string_view& key) {
  int next = kEnd;
  if (!step_to_entry(first, '}', next)) return false;
  has_key = next != '}';
  if (!has_key) return true;
  // Keys use key_scratch_, apart from value_scratch_, so a key stays valid while values are
  // parsed.
  if (next != '"') return fail_at_next("key must be a string");
  bump();
  return parse_string(key_scratch_, key);
}

bool JsonReader::take_colon() {
  switch (peek()) {
    case ':':
      bump();
      return true;
    case kEnd:
      return fail_at_next("EOF while parsing an object");
    default:
      return fail_at_next("expected `:`");
  }
}

// Only whitespace may follow the value.
bool JsonReader::finish() { return peek() == kEnd || fail_at_next("trailing characters"); }

namespace detail {

std::string missing_field_message(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_message(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// (1, "Endpoint", 2) gives "invalid length 1, expected struct Endpoint with 2 elements".
std::string invalid_length_message(size_t found, std::string_view record_name, size_t members) {
  return fmt::format("invalid length {}, expected struct {} with {} element{}", found, record_name, members,
                     members == 1 ? "" : "s");
}

std::string expecting_message(std::string_view record_name) { return fmt::format("struct {}", record_name); }

}  // namespace detail

}  // namespace vekagent::json
