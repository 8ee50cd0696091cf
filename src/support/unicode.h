#pragma once

// Unicode text rules: lower-casing by ICU, validity by the strict decoder of utf8.h.

#include <string>
#include <string_view>

namespace vekagent {

// Full Unicode lower- and upper-casing, independent of any locale (one character may become
// several). Invalid UTF-8 sequences come out as U+FFFD.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// The text as Windows compares file names while ignoring case: each character upper-cased alone
// by its simple mapping, so that no character becomes several and a sign that lower-cases to a
// letter (the Kelvin, Ohm and Angstrom signs) stays apart from it. As in the file system's case
// table, which has one entry per UTF-16 unit, characters beyond the Basic Multilingual Plane
// stay as they are, and so do the dotless i and the long s, which that table leaves alone.
// Invalid UTF-8 sequences come out as U+FFFD.
std::string to_upper_as_file_names(std::string_view utf8);

// The first word of the text, words being separated by characters of the Unicode White_Space
// property; empty when the text holds only white space.
std::string_view first_word(std::string_view utf8);

// The text without characters of the Unicode White_Space property at either end.
std::string_view trim_white_space(std::string_view utf8);

// No overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace vekagent
