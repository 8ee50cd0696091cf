#include "platform/windows/wide.h"

#include <windows.h>

namespace vekagent::platform::windows {
namespace {

std::string convert(std::wstring_view text, DWORD flags) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string converted(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), length, converted.data(), needed, nullptr, nullptr);
  return converted;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring converted(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, converted.data(), needed);
  return converted;
}

std::optional<std::string> from_wide(std::wstring_view text) {
  std::string converted = convert(text, WC_ERR_INVALID_CHARS);
  if (converted.empty() && !text.empty()) return std::nullopt;
  return converted;
}

std::string from_wide_lossy(std::wstring_view text) { return convert(text, 0); }

}  // namespace vekagent::platform::windows
