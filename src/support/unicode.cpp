/*
 * Provides case mapping, white-space handling and a UTF-8 validity check. The full case mappings
 * convert to ICU's UTF-16 UnicodeString, map with the root locale and convert back. The file-name
 * upper-casing, first_word and trim_white_space step through the bytes with ICU's U8_NEXT and
 * U8_PREV macros, which yield a negative code point for an ill-formed sequence. The views that
 * first_word and trim_white_space return point into the caller's text and are valid only while it
 * lives.
 */
#include "support/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.h"

namespace vekagent {
namespace {

// The text through one of ICU's case mappings.
template <class Map>
std::string mapped(std::string_view utf8, Map map) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  map(text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  return mapped(utf8, [](icu::UnicodeString& text) { text.toLower(icu::Locale::getRoot()); });
}

std::string to_upper(std::string_view utf8) {
  return mapped(utf8, [](icu::UnicodeString& text) { text.toUpper(icu::Locale::getRoot()); });
}

std::string to_upper_as_file_names(std::string_view utf8) {
  constexpr UChar32 kDotlessI = 0x131;
  constexpr UChar32 kLongS = 0x17F;
  constexpr UChar32 kLastOfBasicPlane = 0xFFFF;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  std::string out;
  out.reserve(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // An ill-formed sequence is replaced by U+FFFD, so the output can be longer or shorter than
    // the input.
    if (c < 0) {
      c = 0xFFFD;
    } else if (c <= kLastOfBasicPlane && c != kDotlessI && c != kLongS) {
      const UChar32 upper = u_toupper(c);
      if (upper <= kLastOfBasicPlane) c = upper;
    }
    append_utf8(out, static_cast<uint32_t>(c));
  }
  return out;
}

std::string_view first_word(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t start = -1;
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // An ill-formed sequence counts as part of a word, never as a separator.
    const bool white = c >= 0 && u_isUWhiteSpace(c);
    if (start < 0 && !white) start = at;
    // The word runs from its first non-white byte up to the offset of the next white character.
    // For "  ab c", start is 2, at is 4, and the view is "ab".
    if (start >= 0 && white) return utf8.substr(static_cast<size_t>(start), static_cast<size_t>(at - start));
  }
  // When no white space follows the word, it runs to the end of the text.
  return start < 0 ? std::string_view() : utf8.substr(static_cast<size_t>(start));
}

std::string_view trim_white_space(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t start = 0;
  int32_t end = static_cast<int32_t>(utf8.size());
  while (start < end) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, end, c);
    // An ill-formed sequence stops trimming on that side, so its bytes and everything inside them
    // are kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    // U8_PREV is bounded by start, so the backward walk never crosses what the forward loop kept.
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
    if (!sequence.valid) return false;
    // Each step advances by the decoded sequence's length. An empty text is valid.
    i += sequence.length;
  }
  return true;
}

}  // namespace vekagent
