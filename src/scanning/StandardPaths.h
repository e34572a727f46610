#pragma once
// A set of file locations compared by their standardised paths ("." and
// ".." components and repeated or trailing slashes removed), used to count
// a file reached through two registered items once.

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tolvane::scanning {

// The path lexically standardised (symbolic links are not resolved).
[[nodiscard]] std::string standardizedPath(std::string_view path);

class StandardPathSet {
public:
    // Reserves room for `count` paths.
    void reserve(std::size_t count) { m_paths.reserve(count); }

    // Inserts the standardised form of `path`; false when it was there.
    // `path` must outlive the set when it is standard already (it is kept
    // as a view, not copied).
    bool insert(std::string_view path);

private:
    std::unordered_set<std::string_view> m_paths;
    std::deque<std::string> m_owned;  // standardised forms that differ from their input
};

}  // namespace tolvane::scanning
