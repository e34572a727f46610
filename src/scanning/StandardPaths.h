#pragma once
// A set of file locations compared by their standardised paths ("." and
// ".." components and repeated or trailing slashes removed), used to count
// a file reached through two registered items once. Open addressing over
// views of the callers' paths: an insert allocates nothing unless the table
// grows or the path needs standardising.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::scanning {

// The path lexically standardised (symbolic links are not resolved).
[[nodiscard]] std::string standardizedPath(std::string_view path);
// Whether standardizedPath(path) == path; one scan, no copy.
[[nodiscard]] bool isStandardPath(std::string_view path);

class StandardPathSet {
public:
    // Inserts the standardised form of `path`; false when it was there.
    // A path that is standard already is kept as a view, not copied: it
    // must outlive the set.
    bool insert(std::string_view path);
    // The same for a path known to be standard already.
    bool insertStandard(std::string_view path);

    [[nodiscard]] std::size_t size() const { return m_paths.size(); }

private:
    // 8 bytes, so the probed table stays small: the path itself is in
    // m_paths.
    struct Slot {
        std::uint32_t index = 0;  // into m_paths, plus one; 0: empty
        std::uint32_t hash = 0;
    };
    void grow();

    std::vector<Slot> m_slots;
    std::vector<std::string_view> m_paths;
    std::deque<std::string> m_owned;  // standardised forms that differ from their input
};

}  // namespace tolvane::scanning
