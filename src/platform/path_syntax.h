#pragma once

// The rules of path texts of either style: which paths are absolute, how a name joins a folder,
// and which joined names stay on a local disk. Pure functions but for the first, so that the
// Windows rules are built and tested on every platform.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace vekagent::platform {

// Whether the path is absolute by this system's rules.
bool is_absolute_path(const std::filesystem::path& path);

// POSIX: the path starts with "/". Windows: a prefix and a root: a drive letter, a colon and a
// separator ("\" or "/"), or a UNC (\\server\share), verbatim (\\?\) or device (\\.\) prefix.
// "C:init" and "\init" are not.
bool is_absolute_path(std::string_view path, PathStyle style);

// A path's components: its prefix (Windows: "C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share", either separator), "/" for its root, then the names between separators;
// repeated separators, a trailing separator and "." add none.
std::vector<std::string_view> path_components(std::string_view path, PathStyle style);

// `name` joined to `folder` as a path join does: a relative name is appended after a separator
// (none after a bare drive, "C:" and "x" make "C:x"); a name with a prefix of its own replaces
// the folder (Windows: a drive, even without a root as in "D:x", a share "\\host\share" or
// "//host/x", a device "\\.\" or a verbatim "\\?\" prefix; POSIX: a root); a Windows name that
// begins with a separator but has no prefix keeps only the folder's prefix. Dots stay.
std::string join_path(std::string_view folder, std::string_view name, PathStyle style);

// Whether a joined file name stays on a local drive, so that it can be opened without reaching
// another host: on Windows only a drive letter, a colon and a separator ("C:\x", "C:/x") qualify,
// not a share, a device, a verbatim or an NT name, nor a drive-relative "D:x"; every POSIX path
// qualifies.
bool is_plain_drive_path(std::string_view path, PathStyle style);

// Whether a name after the path's prefix is one that Windows opens as a device wherever it
// stands, not as a file of its folder: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (and COM and LPT
// with a superscript 1, 2 or 3), CONIN$ and CONOUT$, in any letter case, with or without an
// extension or a stream after a colon, and with trailing dots and spaces. Never on POSIX.
bool names_reserved_device(std::string_view path, PathStyle style);

// Whether the system opens a joined file name as the file it names, on a local drive: a plain
// drive path that names no device and holds no NUL (the system reads a name only up to one).
// A name that does not may not be opened at all.
bool opens_the_file_it_names(std::string_view path, PathStyle style);

}  // namespace vekagent::platform
