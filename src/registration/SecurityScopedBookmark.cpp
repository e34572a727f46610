#include "registration/SecurityScopedBookmark.h"

#include "platform/Platform.h"
#include "registration/Errors.h"
#include "registration/PlacePaths.h"
#include "support/DeviceNumbers.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace tolvane::registration {

namespace {

// Layout, little-endian: magic "TVBM", u16 format version, u64 device,
// u64 inode, i64 creation seconds, i64 creation nanoseconds, (from version
// 2) u64 device and u64 inode of the folder holding the place and u8 1 for
// a folder, 0 for anything else, u32 path length, the path's bytes.
constexpr std::array<char, 4> magic = {'T', 'V', 'B', 'M'};
constexpr std::uint16_t formatVersion = 2;
constexpr std::size_t headerSizeV1 = 4 + 2 + 8 + 8 + 8 + 8 + 4;
constexpr std::size_t headerSize = headerSizeV1 + 8 + 8 + 1;

struct Recorded {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birthSeconds = 0;
    std::int64_t birthNanoseconds = 0;
    bool isFolder = false;  // not recorded: what stands there now
};

std::string errnoReason(std::string_view step, int error) {
    return fmt::format("{}: errno={} ({})", step, error, std::strerror(error));
}

// The identity of what the path leads to (links followed, as opening the
// place would).
std::optional<Recorded> identityOf(const char* path, int* error) {
    platform::FileStatus status;
    if (platform::stat(path, &status) != 0) {
        *error = errno;
        return std::nullopt;
    }
    return Recorded{static_cast<std::uint64_t>(status.dev), static_cast<std::uint64_t>(status.ino),
                    static_cast<std::int64_t>(status.birthtime.tv_sec),
                    static_cast<std::int64_t>(status.birthtime.tv_nsec), S_ISDIR(status.mode)};
}

template <typename T>
void put(models::BookmarkData& out, T value) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::byte>((bits >> (8 * i)) & 0xff));
    }
}

template <typename T>
T take(const models::BookmarkData& in, std::size_t& at) {
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bits |= static_cast<std::make_unsigned_t<T>>(std::to_integer<std::uint8_t>(in[at + i])) << (8 * i);
    }
    at += sizeof(T);
    return static_cast<T>(bits);
}

BookmarkError resolutionFailed(std::string reason) {
    return BookmarkError(BookmarkError::Kind::resolutionFailed, std::move(reason));
}

}  // namespace

models::BookmarkData SecurityScopedBookmark::encode(const std::filesystem::path& url) {
    const std::string canonical = trimmedPathText(standardizedPath(url));
    int error = 0;
    const auto identity = identityOf(canonical.c_str(), &error);
    if (!identity) {
        throw BookmarkError(BookmarkError::Kind::creationFailed, errnoReason("stat", error));
    }
    const std::string folderPath = std::filesystem::path(canonical).parent_path().native();
    const auto folder = identityOf(folderPath.c_str(), &error);
    if (!folder) {
        throw BookmarkError(BookmarkError::Kind::creationFailed, errnoReason("stat", error));
    }
    const std::size_t length = canonical.size();
    models::BookmarkData bytes;
    bytes.reserve(headerSize + length);
    for (const char c : magic) {
        bytes.push_back(static_cast<std::byte>(c));
    }
    put(bytes, formatVersion);
    put(bytes, identity->device);
    put(bytes, identity->inode);
    put(bytes, identity->birthSeconds);
    put(bytes, identity->birthNanoseconds);
    put(bytes, folder->device);
    put(bytes, folder->inode);
    put(bytes, static_cast<std::uint8_t>(identity->isFolder ? 1 : 0));
    put(bytes, static_cast<std::uint32_t>(length));
    const auto* begin = reinterpret_cast<const std::byte*>(canonical.data());
    bytes.insert(bytes.end(), begin, begin + length);
    return bytes;
}

namespace {

struct Parsed {
    Recorded identity;
    std::optional<Recorded> folder;  // not in bookmarks of format version 1
    std::string path;
};

Parsed parse(const models::BookmarkData& bookmark) {
    if (bookmark.size() < headerSizeV1 || std::memcmp(bookmark.data(), magic.data(), magic.size()) != 0) {
        throw resolutionFailed("bookmark: not a bookmark");
    }
    std::size_t at = magic.size();
    const auto version = take<std::uint16_t>(bookmark, at);
    if (version != 1 && version != formatVersion) {
        throw resolutionFailed(fmt::format("bookmark: unsupported format version {}", version));
    }
    if (version == formatVersion && bookmark.size() < headerSize) {
        throw resolutionFailed("bookmark: not a bookmark");
    }
    Parsed parsed;
    parsed.identity.device = take<std::uint64_t>(bookmark, at);
    parsed.identity.inode = take<std::uint64_t>(bookmark, at);
    parsed.identity.birthSeconds = take<std::int64_t>(bookmark, at);
    parsed.identity.birthNanoseconds = take<std::int64_t>(bookmark, at);
    if (version == formatVersion) {
        parsed.folder.emplace();
        parsed.folder->device = take<std::uint64_t>(bookmark, at);
        parsed.folder->inode = take<std::uint64_t>(bookmark, at);
        parsed.identity.isFolder = take<std::uint8_t>(bookmark, at) != 0;
    }
    const auto length = take<std::uint32_t>(bookmark, at);
    if (length == 0 || length > PATH_MAX || bookmark.size() - at != length) {
        throw resolutionFailed("bookmark: damaged path");
    }
    parsed.path.assign(reinterpret_cast<const char*>(bookmark.data() + at), length);
    if (parsed.path.front() != '/' || parsed.path.find('\0') != std::string::npos) {
        throw resolutionFailed("bookmark: damaged path");
    }
    return parsed;
}

}  // namespace

namespace {

bool sameFile(const Recorded& recorded, const Recorded& current) {
    return current.inode == recorded.inode && support::mayBeSameDevice(recorded.device, current.device);
}

bool sameFolder(const Recorded& recorded, const Recorded& current) {
    return current.isFolder && sameFile(recorded, current) && current.birthSeconds == recorded.birthSeconds &&
           current.birthNanoseconds == recorded.birthNanoseconds;
}

}  // namespace

SecurityScopedBookmark::Resolved SecurityScopedBookmark::resolve(const models::BookmarkData& bookmark) {
    Parsed parsed = parse(bookmark);
    int error = 0;
    const auto current = identityOf(parsed.path.c_str(), &error);
    if (!current) {
        throw resolutionFailed(errnoReason("stat", error));
    }
    const Recorded& recorded = parsed.identity;
    // A folder is the place itself. A file is rewritten under its name (by
    // this application's own compression, by editors that save through a
    // new file) and so gets a new inode: it is the place as long as the
    // folder holding it is the one it was registered in.
    bool isThePlace = false;
    if (!parsed.folder) {
        // The first format did not say which the place was.
        isThePlace = !current->isFolder || sameFolder(recorded, *current);
    } else if (recorded.isFolder) {
        // A file standing where the folder was leads nowhere else: it is
        // left to the search, which refuses a root that is no folder.
        isThePlace = !current->isFolder || sameFolder(recorded, *current);
    } else if (current->isFolder) {
        isThePlace = false;
    } else {
        const std::string folderPath = std::filesystem::path(parsed.path).parent_path().native();
        const auto folder = identityOf(folderPath.c_str(), &error);
        isThePlace = folder && sameFile(*parsed.folder, *folder);
    }
    if (!isThePlace) {
        // The place was moved away or removed and something else, a link
        // to somewhere else above all, took its name.
        throw resolutionFailed("identity: another file stands at the place's path");
    }
    return Resolved{std::filesystem::path(std::move(parsed.path)), false};
}

std::optional<SecurityScopedBookmark::Identity> SecurityScopedBookmark::workFolder(const models::BookmarkData& bookmark,
                                                                                   bool isFolder) {
    const Parsed parsed = parse(bookmark);
    if (isFolder) {
        return Identity{parsed.identity.device, parsed.identity.inode};
    }
    if (parsed.folder) {
        return Identity{parsed.folder->device, parsed.folder->inode};
    }
    return std::nullopt;
}

bool SecurityScopedBookmark::startAccessing(const std::filesystem::path&) {
    return true;
}

void SecurityScopedBookmark::stopAccessing(const std::filesystem::path&) {}

}  // namespace tolvane::registration
