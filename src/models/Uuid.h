#pragma once
// Identifiers of stored rows: random (version 4) UUIDs as text.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::models {

// A fresh random UUID (RFC 4122 version 4) in its standard text form:
// upper-case hexadecimal with hyphens, 8-4-4-4-12. Thread-safe.
[[nodiscard]] std::string makeUuid();

// The standard (upper-case) form of UUID text given in either letter case,
// or nothing when the text is not 36 characters in the 8-4-4-4-12 pattern.
[[nodiscard]] std::optional<std::string> standardUuidText(std::string_view text);

}  // namespace tolvane::models
