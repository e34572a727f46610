#pragma once
// Links that come from outside (a downloaded stop list) are kept only when
// they are absolute https URLs with a host, so nothing downloaded can make
// the program open a local file or hand another scheme to a handler.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::gate {

// The text unchanged when it is such a URL, else nothing. Thread-safe.
[[nodiscard]] std::optional<std::string> httpsUrl(std::string_view text);

}  // namespace tolvane::gate
