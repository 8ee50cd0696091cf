// A file name from the broker joined to an allowed folder, and the rules that decide whether the
// joined name may be opened at all, in both path styles. The input is the folder, a NUL and the
// name (which may hold further NULs); without a NUL it is the name, joined to a folder of each
// style's own.

#include <string>
#include <string_view>

#include "harness.h"
#include "platform/path_syntax.h"

namespace {

using vekagent::platform::PathStyle;

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

// A name that neither starts at a root nor names a drive of its own ("D:x").
bool is_relative(std::string_view name, PathStyle style) {
  if (!name.empty() && is_separator(name[0], style)) return false;
  return style == PathStyle::Posix || name.size() < 2 || name[1] != ':';
}

void check(std::string_view folder, std::string_view name, PathStyle style) {
  using namespace vekagent;
  const std::string joined = platform::join_path(folder, name, style);
  const bool plain = platform::is_plain_drive_path(joined, style);
  const bool device = platform::names_reserved_device(joined, style);
  const bool opened = platform::opens_the_file_it_names(joined, style);
  // What may be opened stays on a local drive and names no device; a name the system would cut
  // short at a NUL never may, whatever it is joined to.
  if (opened && (!plain || device)) fuzz::property_broken("a name off the local drive or of a device may be opened");
  if (opened && name.find('\0') != std::string_view::npos) fuzz::property_broken("a name with a NUL may be opened");
  if (!platform::is_plain_drive_path(folder, style) || !is_relative(name, style)) return;
  // A relative name stays below the folder's drive, and the device it names stays named.
  if (!joined.starts_with(folder)) fuzz::property_broken("a relative name replaced the folder");
  if (!plain) fuzz::property_broken("a relative name left the folder's drive");
  if (platform::names_reserved_device(name, style) && !device) fuzz::property_broken("the join hid a device name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = vekagent::fuzz::as_text(data, size);
  const size_t nul = input.find('\0');
  if (nul != std::string_view::npos) {
    for (const PathStyle style : {PathStyle::Windows, PathStyle::Posix}) {
      check(input.substr(0, nul), input.substr(nul + 1), style);
    }
  } else {
    check(R"(C:\ProgramData\init)", input, PathStyle::Windows);
    check("/var/lib/init", input, PathStyle::Posix);
  }
  return 0;
}
