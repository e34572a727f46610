#pragma once
// Whole files as strings, for tests that check what ended up on disk.

#include <filesystem>
#include <string>

namespace tolvane::testsupport {

// The whole content of `path`, byte for byte; empty when it cannot be read.
[[nodiscard]] std::string fileContent(const std::filesystem::path& path);

}  // namespace tolvane::testsupport
