#pragma once

// The allowed-folder check's rules on path texts of either style, pure functions so that the
// Windows rules are built and tested on every platform.

#include <string>
#include <string_view>

#include "platform/paths.h"

namespace vekagent::vek {

using platform::PathStyle;

// Whether `path` is `folder` or lies below it, compared component by component. Components
// are the prefix, the root and the names between separators (Windows: both sides lower-cased
// by the full Unicode mapping first); repeated separators, a trailing
// separator and "." add none, so "/srv/init/" and "/srv/init" are the same folder while
// "/srv/init2/x" does not lie in "/srv/init".
bool path_lies_within(std::string_view path, std::string_view folder, PathStyle style);

// `name` joined to `folder` as a path join does: a relative name is appended after a separator
// (none after a bare drive, "C:" and "x" make "C:x"); a name with a prefix of its own replaces
// the folder (Windows: a drive, even without a root as in "D:x", a share "\\host\share" or
// "//host/x", a device "\\.\" or a verbatim "\\?\" prefix; POSIX: a root); a Windows name that
// begins with a separator but has no prefix keeps only the folder's prefix. Dots stay.
std::string join_path(std::string_view folder, std::string_view name, PathStyle style);

// Whether a joined file name stays on a local drive, so that it can be opened without reaching
// another host or a device: on Windows only a drive letter, a colon and a separator ("C:\x",
// "C:/x") qualify, not a share, a device, a verbatim or an NT name, nor a drive-relative "D:x";
// every POSIX path qualifies.
bool is_plain_drive_path(std::string_view path, PathStyle style);

// A canonical path without the Windows verbatim prefix: "\\?\C:\x" becomes "C:\x"; any other
// path is left as it is.
std::string_view strip_verbatim_prefix(std::string_view path);

}  // namespace vekagent::vek
