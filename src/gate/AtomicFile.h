#pragma once
// Whole-file writes that a concurrent reader sees either before or after,
// never half done.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tolvane::gate {

// Writes `bytes` to a new sibling file, flushes it and renames it over
// `path`. Nothing on success; the error's description on failure, with the
// sibling removed and `path` unchanged.
[[nodiscard]] std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                                             std::span<const std::byte> bytes);

}  // namespace tolvane::gate
