/*
 * Builds the wizard's candidate rows from search results and keeps the best of them at the front
 * of a list. A candidate's name and display folder both derive from its path, so the path is
 * filled in first. One comparison serves both sorting functions: the first orders a front from
 * scratch, and the second folds in appended candidates by using the old front as a heap. The
 * second relies on the front having been made with the same order and count.
 */
#include "views/tools/WizardCandidate.h"

#include "compression/ExtensionCategory.h"
#include "registration/PackageTraversalPolicy.h"

#include <algorithm>

namespace tolvane::views {

// The view points into `url`, so it must not outlive the candidate or a change to its path.
// "/a/b.txt" gives "b.txt", and a path ending in a slash gives an empty name.
std::string_view WizardCandidate::fileName() const {
    const std::string_view path(url);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

WizardCandidate WizardCandidate::from(const registration::FileCandidate& found, std::string_view home) {
    WizardCandidate candidate;
    candidate.url = found.location;
    candidate.size = found.size;
    candidate.mtime = found.modificationDate;
    candidate.stars = compression::stars(compression::classify(registration::pathExtension(candidate.fileName())));
    candidate.location = wizardDisplayLocation(candidate.url, home);
    return candidate;
}

std::string wizardDisplayLocation(std::string_view path, std::string_view home) {
    const std::size_t slash = path.rfind('/');
    std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    // For a file directly under the root, such as "/x", cutting at the slash leaves nothing, so
    // the root is put back.
    if (slash == 0) {
        parent = "/";
    }
    // The strict size test keeps the index below in range and leaves the home folder itself
    // unchanged. The slash test stops a mere shared prefix from matching: with home "/Users/ab",
    // "/Users/ab/docs" becomes "~/docs" but "/Users/abc/docs" stays whole.
    if (!home.empty() && home != "/" && parent.size() > home.size() && parent.starts_with(home) &&
        parent[home.size()] == '/') {
        return "~" + std::string(parent.substr(home.size()));
    }
    return std::string(parent);
}

bool WizardSortOrder::inOrder(const WizardCandidate& a, const WizardCandidate& b) const {
    const auto compare = [&]() -> int {
        const auto three = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
        switch (key) {
        case WizardSortKey::fileName: return three(a.fileName(), b.fileName());
        case WizardSortKey::size: return three(a.size, b.size);
        case WizardSortKey::stars: return three(a.stars, b.stars);
        case WizardSortKey::mtime: return three(a.mtime, b.mtime);
        case WizardSortKey::displayLocation: return three(a.location, b.location);
        }
        return 0;
    }();
    // Only the key comparison is reversed for a descending order. Swapping the whole result would
    // also turn round the path tie-break, which has to stay ascending.
    if (compare != 0) {
        return descending ? compare > 0 : compare < 0;
    }
    return a.url < b.url;
}

void sortFront(std::vector<WizardCandidate>& candidates, const WizardSortOrder& order, std::size_t count) {
    // Limits the count to the list's length, so a short list is simply sorted in full.
    const auto middle = candidates.begin() + static_cast<std::ptrdiff_t>(std::min(count, candidates.size()));
    std::partial_sort(candidates.begin(), middle, candidates.end(),
                      [&](const WizardCandidate& a, const WizardCandidate& b) { return order.inOrder(a, b); });
}

}  // namespace tolvane::views

namespace tolvane::views {

void sortFrontAfterAppend(std::vector<WizardCandidate>& candidates, const WizardSortOrder& order, std::size_t count,
                          std::size_t sortedLength) {
    if (sortedLength < count || sortedLength > candidates.size()) {
        sortFront(candidates, order, count);  // the front was not full yet: the list is short
        return;
    }
    const auto comparator = [&](const WizardCandidate& a, const WizardCandidate& b) { return order.inOrder(a, b); };
    const auto first = candidates.begin();
    const auto middle = first + static_cast<std::ptrdiff_t>(count);
    // A heap whose top is the front's last row in the order; each appended
    // candidate that comes before it takes its place.
    std::make_heap(first, middle, comparator);
    // Say the order is largest first, the front holds 9, 7, 5 and an 8 is appended. The top is 5,
    // and 8 comes before it, so 5 is moved to the front's last slot, swapped with 8, and the heap
    // is restored; sorting then gives 9, 8, 7. The swap leaves 5 in the tail, so no candidate is
    // lost.
    for (auto it = first + static_cast<std::ptrdiff_t>(sortedLength); it != candidates.end(); ++it) {
        if (comparator(*it, *first)) {
            std::pop_heap(first, middle, comparator);
            std::swap(*(middle - 1), *it);
            std::push_heap(first, middle, comparator);
        }
    }
    std::sort_heap(first, middle, comparator);
}

}  // namespace tolvane::views
