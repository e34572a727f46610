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

// The extension set of a list of typed extensions: each text loses its
// leading dots (only those) and is lower-cased with lowercasedText(), the
// lower-casing SearchCriteria::matches() applies to file names; texts with
// nothing left add nothing: "JPG", ".jpg", "..Jpg" all give "jpg".
[[nodiscard]] std::set<std::string> normalizedExtensionSet(const std::vector<std::string>& texts);

// Files to keep (includeOnly) or leave out (exclude) by lower-cased name
// extension. Build it with including()/excluding(), which normalise.
struct ExtensionFilter {
    enum class Mode { includeOnly, exclude };

    Mode mode = Mode::includeOnly;
    std::set<std::string> extensions;

    // The extensions are normalizedExtensionSet(texts).
    [[nodiscard]] static ExtensionFilter including(const std::vector<std::string>& texts);
    [[nodiscard]] static ExtensionFilter excluding(const std::vector<std::string>& texts);

    friend bool operator==(const ExtensionFilter&, const ExtensionFilter&) = default;
};

// One found file. Its location is kept as the path's bytes: libstdc++'s
// std::filesystem::path also carries a parsed list of its components (a few
// hundred bytes per file), and a search of a large tree holds hundreds of
// thousands of candidates. url() gives the path.
struct FileCandidate {
    std::string location;  // the file's path as the walk reported it
    std::uint64_t size = 0;
    Date modificationDate;  // distantPast() when it could not be read
    bool isHidden = false;  // a name starting with "." or UF_HIDDEN
    bool isAlreadyCompressed = false;

    [[nodiscard]] std::filesystem::path url() const { return location; }

    friend bool operator==(const FileCandidate&, const FileCandidate&) = default;
};

// The date of a file whose date is unknown: earlier than any real date (the
// earliest time point, in 1677; the year 1 does not fit in nanoseconds).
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
