#pragma once
// The byte total of one wizard place: the logical sizes of its regular,
// non-hidden files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace tolvane::views {

// Sums the sizes of the regular files below `folder`. Hidden entries (a name
// starting with "." or the UF_HIDDEN flag) are neither counted nor entered;
// packages are not entered unless they lie in, or are, an "xcarchive"
// (PackageTraversalPolicy); symbolic links are never followed. Entries that
// cannot be read are passed over and a walk that breaks off keeps what it
// counted; a folder that cannot be listed gives 0.
//
// Runs on the calling thread (a worker): the package rule is pure, so no
// entry needs another thread. Checks `stop` before every entry and returns
// nothing once it is requested.
[[nodiscard]] std::optional<std::int64_t> wizardFolderSize(const std::filesystem::path& folder,
                                                           std::stop_token stop = {});

}  // namespace tolvane::views
