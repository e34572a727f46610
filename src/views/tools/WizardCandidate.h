#pragma once
// One file the wizard's scan found worth registering, and the orders its
// table can show the candidates in.

#include "registration/SearchCriteria.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::views {

struct WizardCandidate {
    std::string url;  // the file's path, bytes; also the row's identity
    std::uint64_t size = 0;
    registration::Date mtime;
    int stars = 0;  // expected reduction, 0...5
    // The parent folder with the home folder written as "~" (bytes). Derived
    // from `url` once, on the scanning thread, so sorting by it costs nothing.
    std::string location;

    // The last path component.
    [[nodiscard]] std::string_view fileName() const;

    // The file as found by a search, rated by its extension; `home` gives
    // the location text.
    [[nodiscard]] static WizardCandidate from(const registration::FileCandidate& found, std::string_view home);

    // The four stored fields; the location follows from the url.
    friend bool operator==(const WizardCandidate& a, const WizardCandidate& b) {
        return a.url == b.url && a.size == b.size && a.mtime == b.mtime && a.stars == b.stars;
    }
};

// The parent folder of `path` for display: when it begins with `home`
// followed by "/", the home part becomes "~"; otherwise unchanged (the home
// folder itself too).
[[nodiscard]] std::string wizardDisplayLocation(std::string_view path, std::string_view home);

enum class WizardSortKey { fileName, size, stars, mtime, displayLocation };

struct WizardSortOrder {
    WizardSortKey key = WizardSortKey::size;
    bool descending = true;
    friend bool operator==(const WizardSortOrder&, const WizardSortOrder&) = default;

    // Strict weak order of two candidates under this order; ties broken by
    // the path, ascending, so every sort gives the same rows.
    [[nodiscard]] bool inOrder(const WizardCandidate& a, const WizardCandidate& b) const;
};

// Puts the first `count` candidates of `order` at the front, in order; the
// rest follow in no particular order. The table shows only the front, so
// this gives exactly the rows a full sort would.
void sortFront(std::vector<WizardCandidate>& candidates, const WizardSortOrder& order, std::size_t count);

// The same after candidates were appended, when the list was sortFront()ed
// with the same order and count at `sortedLength` elements: the new front is
// made from the old front and the appended candidates only, since every
// other one already lost to the old front. Costs the appended count, not the
// list's length.
void sortFrontAfterAppend(std::vector<WizardCandidate>& candidates, const WizardSortOrder& order, std::size_t count,
                          std::size_t sortedLength);

}  // namespace tolvane::views
