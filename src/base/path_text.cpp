#include "base/path_text.h"

#include "base/utf8.h"

namespace vekagent {
namespace {

// The paths of POSIX are bytes and those of Windows UTF-16: the path's native form picks the
// overload, and the other one is never called.
[[maybe_unused]] void assign_utf8(std::string& native, std::string_view text) { native.assign(text); }
[[maybe_unused]] void assign_utf8(std::wstring& native, std::string_view text) { native = utf16_from_utf8(text); }

[[maybe_unused]] std::string text_of(const std::string& native) { return native; }
[[maybe_unused]] std::string text_of(const std::wstring& native) { return utf8_from_utf16_lossy(native); }

[[maybe_unused]] std::optional<std::string> valid_text_of(const std::string& native) {
  auto text = string_from_utf8(native);
  if (!text) return std::nullopt;
  return std::move(*text);
}
[[maybe_unused]] std::optional<std::string> valid_text_of(const std::wstring& native) {
  return utf8_from_utf16(native);
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  std::filesystem::path::string_type native;
  assign_utf8(native, text);
  return std::filesystem::path(std::move(native));
}

std::string utf8_from_path(const std::filesystem::path& path) { return text_of(path.native()); }

std::optional<std::string> valid_utf8_from_path(const std::filesystem::path& path) {
  return valid_text_of(path.native());
}

}  // namespace vekagent
