#pragma once
// The running OS version that stop-list ranges are matched against: the
// kernel release's leading numbers as major, minor and patch.

#include "gate/VersionNumber.h"

#include <string_view>

namespace tolvane::gate {

// "6.1.0-18-amd64" gives [6, 1, 0], "6.8" gives [6, 8, 0]; missing or
// unreadable numbers are 0.
[[nodiscard]] VersionNumber osVersionFromRelease(std::string_view release);

// osVersionFromRelease of uname's release; [0, 0, 0] when uname fails.
[[nodiscard]] VersionNumber runningOsVersion();

}  // namespace tolvane::gate
