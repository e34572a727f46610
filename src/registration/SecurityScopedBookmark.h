#pragma once
// Bookmarks of registered places. Linux has no bookmark facility, so the
// bytes are our own: a format version, the place's canonical path (made
// absolute and standardized, without a trailing "/"; bytes as the file
// system spells them) and the identity of what it leads to (device, inode,
// creation time). Resolving gives that path back; it fails when nothing is
// there or another file now stands there (the place moved away and a file,
// a folder or a link to somewhere else took its name): that is not the
// place registered, and no caller may work in it. A place that was moved or
// renamed is not followed: Linux offers no lookup by identity to
// unprivileged programs. So no bookmark resolves as stale.
//
// Linux has no sandbox either: starting and stopping security-scoped access
// succeed and do nothing.

#include "models/RegisteredItem.h"

#include <cstdint>
#include <filesystem>

namespace tolvane::registration {

class SecurityScopedBookmark {
public:
    SecurityScopedBookmark() = delete;

    struct Resolved {
        std::filesystem::path url;
        bool isStale = false;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };

    // The bookmark of an existing file or folder. Symbolic links in the path
    // are kept as they are (and followed when resolving), so a place
    // resolves to the path it was registered under. Throws BookmarkError
    // (creationFailed) when nothing is there or it cannot be examined.
    [[nodiscard]] static models::BookmarkData encode(const std::filesystem::path& url);

    // Throws BookmarkError (resolutionFailed) for bytes that are not a
    // bookmark of this format, when nothing is at the bookmarked path or
    // when what is there is not the file or folder registered.
    [[nodiscard]] static Resolved resolve(const models::BookmarkData& bookmark);

    // The device and inode of the place as registered, read from the bytes
    // alone: for opening the place and checking it is still that one.
    // Throws BookmarkError (resolutionFailed) for bytes that are not a
    // bookmark of this format.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    [[nodiscard]] static Identity identity(const models::BookmarkData& bookmark);

    [[nodiscard]] static bool startAccessing(const std::filesystem::path& url);
    static void stopAccessing(const std::filesystem::path& url);
};

}  // namespace tolvane::registration
