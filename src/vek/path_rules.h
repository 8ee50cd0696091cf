#pragma once

// The allowed-folder check's comparisons of path texts of either style, pure functions so that
// the Windows rules are built and tested on every platform (the join and the rules of what may be
// opened are platform/path_syntax.h's).

#include <string>
#include <string_view>

#include "platform/path_syntax.h"

namespace vekagent::vek {

using platform::PathStyle;

// Whether `path` is `folder` or lies below it, compared component by component. Components
// are the prefix, the root and the names between separators (Windows: compared as the file
// system compares names, ignoring case, see to_upper_as_file_names); repeated separators, a
// trailing separator and "." add none, so "/srv/init/" and "/srv/init" are the same folder while
// "/srv/init2/x" does not lie in "/srv/init".
bool path_lies_within(std::string_view path, std::string_view folder, PathStyle style);

// A canonical path without the Windows verbatim prefix: "\\?\C:\x" becomes "C:\x"; any other
// path is left as it is.
std::string_view strip_verbatim_prefix(std::string_view path);

}  // namespace vekagent::vek
