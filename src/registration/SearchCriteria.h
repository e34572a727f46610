#pragma once
// What a file search looks for, and the files it finds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::registration {

using Date = std::chrono::system_clock::time_point;

// Files to keep (includeOnly) or leave out (exclude) by lower-cased name
// extension. Build it with including()/excluding(), which normalise.
struct ExtensionFilter {
    enum class Mode { includeOnly, exclude };

    Mode mode = Mode::includeOnly;
    std::set<std::string> extensions;

    // Each text loses its leading dots and is lower-cased; texts with
    // nothing left are dropped: "JPG", ".jpg", "..Jpg" all give "jpg".
    [[nodiscard]] static ExtensionFilter including(const std::vector<std::string>& texts);
    [[nodiscard]] static ExtensionFilter excluding(const std::vector<std::string>& texts);

    friend bool operator==(const ExtensionFilter&, const ExtensionFilter&) = default;
};

// One found file.
struct FileCandidate {
    std::filesystem::path url;  // as the walk reported it (bytes)
    std::uint64_t size = 0;
    Date modificationDate;      // distantPast() when it could not be read
    bool isHidden = false;      // a name starting with "." or UF_HIDDEN
    bool isAlreadyCompressed = false;

    friend bool operator==(const FileCandidate&, const FileCandidate&) = default;
};

// 1 January of the year 1, UTC: the date of a file whose date is unknown.
[[nodiscard]] Date distantPast();

struct SearchCriteria {
    std::filesystem::path rootURL;
    bool recursive = false;
    std::optional<Date> modifiedBefore;  // a match is not later than this
    std::optional<std::uint64_t> minSize;
    std::optional<std::uint64_t> maxSize;
    std::optional<ExtensionFilter> extensionFilter;
    bool excludeAlreadyCompressed = false;
    bool excludeHidden = false;

    // The tests in order: date, minimum size, maximum size, extension,
    // compressed, hidden. Pure.
    [[nodiscard]] bool matches(const FileCandidate& candidate) const;

    friend bool operator==(const SearchCriteria&, const SearchCriteria&) = default;
};

struct SearchProgress {
    std::int64_t scanned = 0;  // entries looked at so far
    std::int64_t matched = 0;  // matches so far

    friend bool operator==(const SearchProgress&, const SearchProgress&) = default;
};

// Locale-independent lower-casing of UTF-8 text: ASCII and the Latin-1,
// Latin Extended-A, Greek and Cyrillic capitals; other bytes unchanged.
[[nodiscard]] std::string lowercasedText(std::string_view text);

}  // namespace tolvane::registration
