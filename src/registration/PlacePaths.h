#pragma once
// Path texts of places as registration and cloud detection compare them.
// Paths are byte strings: two names are the same place only when their
// bytes are equal, as on Linux file systems (where a composed and a
// decomposed spelling of one name are two different files).

#include <filesystem>
#include <string>

namespace tolvane::registration {

// The path made absolute (against the working directory) with "." and ".."
// components removed lexically and repeated "/" collapsed; a trailing "/"
// is kept. Touches no file.
[[nodiscard]] std::filesystem::path standardizedPath(const std::filesystem::path& path);

// The path's text with trailing "/" removed while it is longer than one
// character: "/a/Photos/" -> "/a/Photos", "/a//" -> "/a", "/" stays "/".
[[nodiscard]] std::string trimmedPathText(const std::filesystem::path& path);

// The last component of the trimmed path ("Photos" for "/a/Photos/"); "/"
// for the root.
[[nodiscard]] std::string lastPathComponent(const std::filesystem::path& path);

}  // namespace tolvane::registration
