#pragma once
// Fields of /proc/self/mountinfo as the kernel writes them.

#include <string>
#include <string_view>

namespace tolvane::platform {

// The kernel escapes blanks, tabs, newlines and backslashes in mountinfo's
// path and source fields as a backslash and three octal digits ("\040");
// returns the field with every such escape turned back into its byte. Any
// other backslash stays as it is.
[[nodiscard]] std::string unescapeMountField(std::string_view field);

}  // namespace tolvane::platform
