#pragma once
// A newer-version notice for the guidance banner, as the stop list
// announces it.

#include "gate/VersionNumber.h"

#include <string>

namespace tolvane::views {

// Equal when the URLs match and the versions are equal with trailing zeros
// ignored (2.1 equals 2.1.0).
struct GuidanceUpdate {
    gate::VersionNumber version;
    std::string url;
    bool operator==(const GuidanceUpdate&) const = default;
};

}  // namespace tolvane::views
