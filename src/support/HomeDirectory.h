#pragma once
// The current user's home folder: the one answer every part of the program
// uses, so that the data directory, the cloud-folder rule and the "~" shown
// in windows never disagree.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::support {

// $HOME when it is an absolute path, else the password database's entry for
// the real user, else "/". Trailing "/" are removed ("/" itself stays).
// Read afresh on every call.
[[nodiscard]] std::filesystem::path homeDirectory();

// `path` with the home folder written as "~": "~" for the home folder itself,
// "~/rest" for a path below it (the home text must be followed by "/", so
// /home/anna is not below /home/ann), any other path unchanged. Bytes in,
// bytes out; decode for display afterwards. Pure.
[[nodiscard]] std::string abbreviatingHome(std::string_view path, std::string_view home);

}  // namespace tolvane::support
