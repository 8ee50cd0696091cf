// Decoding through the code pages of Windows (MultiByteToWideChar), then from UTF-16 to UTF-8.
// Malformed input turns into U+FFFD unit by unit, as iconv's decoding on POSIX does: the system
// only says that a span holds something invalid, so a span it refuses is decoded again one
// character at a time.

#include "platform/text_encoding.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "base/debug.h"
#include "base/utf8.h"
#include "platform/windows/wide.h"

namespace vekagent::platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// UTF-16 has no code page that MultiByteToWideChar takes; it is Windows' own text form. An
// unpaired surrogate becomes U+FFFD when it is written as UTF-8, and a byte left over at the end
// (with a high surrogate before it, the pair cut off) becomes one U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::wstring units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<wchar_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  if (bytes.size() % 2 != 0) {
    if (!units.empty() && is_high_surrogate(units.back())) units.pop_back();
    units += kReplacement;
  }
  return windows::from_wide_lossy(units);
}

// The span decoded by the code page; none when it holds an invalid or incomplete character.
std::optional<std::wstring> convert(unsigned code_page, DWORD flags, std::string_view span) {
  const int length = static_cast<int>(span.size());
  const int needed = MultiByteToWideChar(code_page, flags, span.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(code_page, flags, span.data(), length, wide.data(), needed);
  return wide;
}

// One character at a time: the shortest span from each position that the code page decodes.
// Where none of up to the code page's longest character does, that unit is malformed (a lead
// byte at the very end, its sequence cut off, included).
std::wstring decode_by_character(std::string_view bytes, unsigned code_page, size_t longest, size_t unit) {
  std::wstring wide;
  for (size_t i = 0; i < bytes.size();) {
    std::optional<std::wstring> character;
    size_t length = 0;
    while (!character && length < longest && i + length < bytes.size()) {
      ++length;
      character = convert(code_page, MB_ERR_INVALID_CHARS, bytes.substr(i, length));
    }
    if (character) {
      wide += *character;
      i += length;
    } else {
      wide += kReplacement;
      i += std::min(unit, bytes.size() - i);
    }
  }
  return wide;
}

}  // namespace

std::string decode_to_utf8(std::string_view bytes, const Encoding& encoding, std::size_t unit) {
  if (encoding.code_page == kUtf16LittleEndian.code_page) return decode_utf16(bytes, false);
  if (encoding.code_page == kUtf16BigEndian.code_page) return decode_utf16(bytes, true);
  CPINFO info{};
  if (encoding.code_page == 0 || !GetCPInfo(encoding.code_page, &info)) return utf8_lossy(bytes);
  if (bytes.empty()) return {};
  if (auto whole = convert(encoding.code_page, MB_ERR_INVALID_CHARS, bytes)) return windows::from_wide_lossy(*whole);
  // The stateful code pages (ISO-2022) cannot report invalid input: their own replacement holds.
  if (GetLastError() == ERROR_INVALID_FLAGS) {
    return windows::from_wide_lossy(convert(encoding.code_page, 0, bytes).value_or(std::wstring()));
  }
  return windows::from_wide_lossy(decode_by_character(bytes, encoding.code_page, info.MaxCharSize, unit));
}

}  // namespace vekagent::platform
