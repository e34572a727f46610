#pragma once
// The combination of OS build, application version and application build
// under which a passed self-check is recorded.

#include <optional>
#include <string>

namespace tolvane::gate {

struct SelfCheckKey {
    std::string osBuild;
    std::string appVersion;
    std::string appBuild;

    // This machine with the given application version and build (the
    // build's PROJECT_VERSION and BRISMA_BUILD_NUMBER); a missing OS build
    // becomes the empty text.
    [[nodiscard]] static SelfCheckKey current(std::string appVersion, std::string appBuild);

    // The kernel's release and version ("6.1.0-18-amd64 #1 SMP ... (2024-02-01)"),
    // invalid UTF-8 replaced; nothing when uname fails.
    [[nodiscard]] static std::optional<std::string> osBuildVersion();

    // The three fields, each with "\" escaped as "\\" and then "|" as "\|",
    // joined with "|".
    [[nodiscard]] std::string storageValue() const;

    bool operator==(const SelfCheckKey&) const = default;
};

}  // namespace tolvane::gate
