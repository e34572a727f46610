#pragma once
// One stop of the stop list: the application and OS versions for which the
// maker halts new compression, with an explanation by language.

#include "gate/VersionRange.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::gate {

struct StopEntry {
    std::string id;                              // empty when the document gives none
    std::optional<VersionRange> appVersions;     // absent: every application version
    std::optional<VersionRange> osVersions;      // absent: every OS version
    std::map<std::string, std::string> message;  // language code (as written) -> text
    std::optional<std::string> url;              // an https URL (see HttpsUrl.h)

    // Both ranges (when present) contain their version; the OS range is not
    // consulted once the application range fails.
    [[nodiscard]] bool matches(const VersionNumber& appVersion, const VersionNumber& osVersion) const;

    // The message for a language identifier such as "ja", "ja-JP" or
    // "en_US": its first piece lower-cased, then "en", then "ja", then the
    // smallest key; empty texts never count. Nothing when none is left.
    [[nodiscard]] std::optional<std::string> localizedMessage(std::string_view languageCode) const;

    bool operator==(const StopEntry&) const = default;
};

}  // namespace tolvane::gate
