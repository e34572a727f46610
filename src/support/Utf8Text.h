#pragma once
// Conversion of byte strings (file names and paths need not be UTF-8 on
// Linux) to the valid UTF-8 that the store's text fields and the screen take.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::support {

// `bytes` unchanged when it is valid UTF-8; otherwise every invalid or
// truncated sequence replaced by U+FFFD. The conversion loses the original
// bytes of such names, so it is for stored text and display only: code that
// must find the file again keeps the path itself.
[[nodiscard]] std::string validUtf8(std::string_view bytes);

// The path's bytes as valid UTF-8 text, as above.
[[nodiscard]] std::string pathText(const std::filesystem::path& path);

}  // namespace tolvane::support
