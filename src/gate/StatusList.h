#pragma once
// The stop list (status.json): lets the maker stop new compression for given
// application and OS versions and announce the newest version. The parser
// rejects a bad document as a whole but skips single bad stops; it never
// throws, and logs every rejection and skip on the "status" logger. All
// functions are pure apart from their log lines and thread-safe.

#include "gate/Bytes.h"
#include "gate/StopEntry.h"
#include "gate/VersionNumber.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::gate {

struct StatusList {
    static constexpr std::int64_t supportedSchema = 1;

    struct Latest {
        VersionNumber version;
        std::optional<std::string> url;  // an https URL (see HttpsUrl.h)

        bool operator==(const Latest&) const = default;
    };

    struct Parsed;

    std::int64_t schema = supportedSchema;
    std::int64_t serial = 0;
    std::optional<Latest> latest;
    std::vector<StopEntry> stops;

    // The accepted document, or nothing when it is rejected.
    [[nodiscard]] static std::optional<Parsed> parse(std::span<const std::byte> document);

    // The list in force: the stored fetched copy unless its serial is lower
    // than the shipped copy's; whichever one parses when only one does.
    [[nodiscard]] static std::optional<StatusList> select(const std::optional<Bytes>& bundled,
                                                          const std::optional<Bytes>& fetched);

    // The copy shipped inside the program (compiled in from
    // src/gate/resources/status.json).
    [[nodiscard]] static std::optional<Bytes> bundledData();

    // The first stop in list order that matches, or nothing.
    [[nodiscard]] std::optional<StopEntry> matchingStop(const VersionNumber& appVersion,
                                                        const VersionNumber& osVersion) const;

    bool operator==(const StatusList&) const = default;
};

struct StatusList::Parsed {
    StatusList list;
    std::vector<std::int64_t> skippedStopIndices;  // 0-based positions in "stops", ascending

    bool operator==(const Parsed&) const = default;
};

}  // namespace tolvane::gate
