#include "text.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.h"

namespace vekagent::standins {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscapedBytes = 0xDC00;  // + the byte, for bytes 0x80…0xFF

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// int() and float() read the text with non-ASCII white space as ' ' and non-ASCII decimal
// digits as their ASCII ones, then strip ASCII white space. Underscores may stand only between
// two digits and are dropped; none when one stands elsewhere.
std::optional<std::string> number_text(std::string_view text) {
  // Every code point becomes one ASCII character, '?' for any that cannot belong to a number, so a
  // later check refuses it.
  std::string ascii;
  for (size_t at = 0; at < text.size();) {
    const char32_t code = next_code_point(text, at);
    if (code < 0x80) {
      ascii += static_cast<char>(code);
    } else if (is_space(code)) {
      ascii += ' ';
    } else if (u_charType(static_cast<UChar32>(code)) == U_DECIMAL_DIGIT_NUMBER) {
      // Example: U+0663, a decimal digit of value 3, becomes '3'.
      ascii += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(code)));
    } else {
      ascii += '?';
    }
  }
  constexpr std::string_view kAsciiSpace = " \t\n\r\v\f";
  const size_t first = ascii.find_first_not_of(kAsciiSpace);
  // Text of white space alone gives the empty text, which both callers refuse.
  if (first == std::string::npos) return std::string();
  ascii = ascii.substr(first, ascii.find_last_not_of(kAsciiSpace) - first + 1);
  std::string kept;
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (ascii[i] != '_') {
      kept += ascii[i];
      continue;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Example: "1_000" keeps "1000", while "_1", "1_", "1__0" and "1_.5" give none.
    if (i == 0 || i + 1 == ascii.size() || !digit(ascii[i - 1]) || !digit(ascii[i + 1])) return std::nullopt;
  }
  return kept;
}

bool prints(char32_t code) {
  if (code == ' ') return true;
  switch (u_charType(static_cast<UChar32>(code))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

}  // namespace

char32_t next_code_point(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // A lead byte 0x80…0xBF, or a sequence running past the end, counts as one malformed byte.
  const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return kReplacement;
  }
  // Keeps the lead's payload bits: 0x1F of a two-byte lead, 0x0F of three, 0x07 of four. Example:
  // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    // A broken sequence consumes its lead byte only, so the next call starts again at the byte
    // after it.
    if (!is_continuation(byte)) {
      ++at;
      return kReplacement;
    }
    code = (code << 6) | (byte & 0x3F);
  }
  at += length;
  return code;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  // Each malformed byte counts as one.
  for (size_t at = 0; at < text.size(); ++count) next_code_point(text, at);
  return count;
}

std::string text_from_bytes(std::string_view bytes) {
  std::string text;
  for (size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
    if (sequence.valid) {
      text += bytes.substr(at, sequence.length);
      at += sequence.length;
    } else {
      // Example: the byte 0xFF becomes U+DCFF, which bytes_from_text turns back into 0xFF.
      append_utf8(text, kEscapedBytes + static_cast<unsigned char>(bytes[at]));
      ++at;
    }
  }
  return text;
}

std::string bytes_from_text(std::string_view text) {
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const char32_t code = next_code_point(text, at);
    // Only U+DC80…U+DCFF are escapes, the range text_from_bytes produces; everything else is
    // copied as its own bytes.
    if (code >= kEscapedBytes + 0x80 && code <= kEscapedBytes + 0xFF) {
      bytes += static_cast<char>(code - kEscapedBytes);
    } else {
      bytes += text.substr(start, at - start);
    }
  }
  return bytes;
}

bool is_space(char32_t code) {
  return (code >= 0x09 && code <= 0x0D) || (code >= 0x1C && code <= 0x20) || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
         code == 0x205F || code == 0x3000;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  // Holds the start offset of the word in progress, and npos between words.
  size_t word = std::string_view::npos;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const bool space = is_space(next_code_point(text, at));
    if (space && word != std::string_view::npos) {
      words.emplace_back(text.substr(word, start - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = start;
    }
  }
  if (word != std::string_view::npos) words.emplace_back(text.substr(word));
  return words;
}

std::string_view strip(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    if (!is_space(next_code_point(text, at))) {
      // begin ends at the first non-space and end just after the last one; text of white space
      // alone gives the empty view.
      begin = std::min(begin, start);
      end = at;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string pad_right(std::string_view text, size_t width) {
  const size_t count = code_point_count(text);
  // Counts code points, not bytes: "é" padded to a width of 21 gets 20 spaces, and longer text is
  // not cut.
  return std::string(text) + std::string(count < width ? width - count : 0, ' ');
}

std::string repr(std::string_view text) {
  // Uses double quotes only when the text holds ' and no ": it's gives "it's".
  const bool double_quotes = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = double_quotes ? '"' : '\'';
  std::string out(1, quote);
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const char32_t code = next_code_point(text, at);
    if (code == static_cast<char32_t>(quote) || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (prints(code)) {
      out += text.substr(start, at - start);
    } else if (code < 0x100) {
      out += fmt::format("\\x{:02x}", static_cast<uint32_t>(code));
    } else if (code < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(code));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(code));
    }
  }
  return out + quote;
}

std::optional<std::string> parse_int(std::string_view text) {
  // Longer numbers are refused, as by Python's default limit on the digits of an int.
  constexpr size_t kMostDigits = 4300;
  const auto ascii = number_text(text);
  if (!ascii) return std::nullopt;
  std::string_view digits = *ascii;
  const bool negative = digits.starts_with('-');
  // After number_text the sign is the first character: " -12 " has become "-12".
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > kMostDigits ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Drops leading zeros but keeps the last digit: "007" gives "7" and "000" gives "0", so "-0"
  // comes out as "0".
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  // The result is decimal text, so a number too big for any integer type keeps every digit.
  return (negative && digits != "0" ? "-" : "") + std::string(digits);
}

int64_t saturated_int64(std::string_view digits) {
  // Expects digits as parse_int returns them: an optional '-' and then decimal digits.
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  uint64_t magnitude = 0;
  constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (const char c : digits) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // True exactly when magnitude * 10 + digit would pass INT64_MAX, and the result then
    // saturates. Example: "9223372036854775808" gives INT64_MAX, and its negative gives INT64_MIN.
    if (magnitude > (kMost - digit) / 10) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    magnitude = magnitude * 10 + digit;
  }
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

std::optional<double> parse_float(std::string_view text) {
  const auto ascii = number_text(text);
  if (!ascii) return std::nullopt;
  // strtod also reads hexadecimal and "nan(…)" forms, which float() does not. Out of range it
  // gives infinity or zero, as float() does; the C library's locale is always "C" here.
  if (ascii->empty() || ascii->find_first_of("(xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(ascii->c_str(), &end);
  // Any text left that strtod did not read makes the whole text no number, as with "1.5e" or "1?".
  if (end != ascii->c_str() + ascii->size()) return std::nullopt;
  return value;
}

}  // namespace vekagent::standins
