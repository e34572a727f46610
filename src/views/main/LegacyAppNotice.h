#pragma once
// The one-time notice about a copy of the program under its former name.
// The old copy is the former command `tolvane` installed beside `brisma`;
// the notice shows while anything is at that path and the running program
// is not that copy itself. Nothing is remembered between showings.

#include <QString>

#include <filesystem>

namespace tolvane::views {

// "<install prefix>/bin/tolvane" of this build.
[[nodiscard]] std::filesystem::path legacyCopyPath();

// Whether to show the notice: anything at `legacyCopy` (a plain file or a
// broken link counts), unless `runningProgram` is that copy.
[[nodiscard]] bool shouldShowLegacyNotice(const std::filesystem::path& runningProgram,
                                          const std::filesystem::path& legacyCopy);

[[nodiscard]] QString legacyNoticeTitle();
[[nodiscard]] QString legacyNoticeMessage();

}  // namespace tolvane::views
