#pragma once
// Bookmarks of registered places. Linux has no bookmark facility, so the
// bytes are our own: a format version, the place's canonical path (made
// absolute and standardized, without a trailing "/"; bytes as the file
// system spells them), the identity of what it leads to (device, inode,
// creation time) and that of the folder holding it. Resolving gives that
// path back; it fails when nothing is there or when what is there is not
// the place registered: for a folder, another folder stands at its path (it
// moved away and something else, a link to somewhere else above all, took
// its name; a file there is left to the search, which refuses a root that is
// no folder); for a file, a folder stands there or the folder holding it is
// another one (the file itself may have been rewritten under its name). No
// caller may work in such a place. Telling the place needs no read access to
// it: a folder its owner made unreadable resolves as itself, and what lists
// it then fails for that reason. A place that was moved or renamed is not followed:
// Linux offers no lookup by identity to unprivileged programs. So no
// bookmark resolves as stale. Bookmarks of files made before the folder was
// recorded resolve whatever the file's identity, as they always did.
//
// Linux has no sandbox either: starting and stopping security-scoped access
// succeed and do nothing.

#include "models/RegisteredItem.h"

#include <cstdint>
#include <filesystem>
#include <optional>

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
    // when what is there is not the place registered.
    [[nodiscard]] static Resolved resolve(const models::BookmarkData& bookmark);

    // The folder a run works in for the place, as registered, read from the
    // bytes alone: the place itself when it is a folder (`isFolder`), the
    // folder holding it when it is a file (nothing for a file's bookmark
    // from before that folder was recorded). Runs open that folder and check
    // that it is still this one. Throws BookmarkError (resolutionFailed) for
    // bytes that are not a bookmark of this format.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    [[nodiscard]] static std::optional<Identity> workFolder(const models::BookmarkData& bookmark, bool isFolder);

    [[nodiscard]] static bool startAccessing(const std::filesystem::path& url);
    static void stopAccessing(const std::filesystem::path& url);
};

}  // namespace tolvane::registration
