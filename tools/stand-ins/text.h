#pragma once

// Text as the stand-ins handle it: UTF-8 in which a lone surrogate may stand as its three bytes
// (the form that text decoded from JSON escapes or from bytes that are not UTF-8 takes), with
// the white space, case, quoting and number rules of Python's str, which the stand-ins' answers
// follow to the byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vekagent::standins {

// The code point at `at`, which moves past it; a byte that starts no sequence reads as U+FFFD.
char32_t next_code_point(std::string_view text, size_t& at);
size_t code_point_count(std::string_view text);

// Bytes from the system (arguments, environment, host name) as text: every byte that is not
// part of a UTF-8 sequence stands as the surrogate U+DC80…U+DCFF of its value.
std::string text_from_bytes(std::string_view bytes);
// The reverse, for output and file names: those surrogates become their bytes again.
std::string bytes_from_text(std::string_view text);

// White space as str.split() and str.strip() see it.
bool is_space(char32_t code);
std::vector<std::string> split_words(std::string_view text);
std::string_view strip(std::string_view text);

// The text left-aligned in a field of `width` code points.
std::string pad_right(std::string_view text, size_t width);

// Python's repr() of a str: 'text' in single quotes (double when only those are free), with
// backslash escapes for the quote, the backslash and every character that does not print.
std::string repr(std::string_view text);

// int(text) and float(text): surrounding white space, a sign, and underscores between digits;
// none when the text is no number. The integer comes as its decimal digits, with "-" before a
// negative one and no leading zeros, whatever its size.
std::optional<std::string> parse_int(std::string_view text);
std::optional<double> parse_float(std::string_view text);
// Such digits as a 64-bit integer, saturated beyond its range.
int64_t saturated_int64(std::string_view digits);

}  // namespace vekagent::standins
