#pragma once
// The macOS-level metadata of one backing file that Linux cannot store in the
// file itself: BSD flags, a creation time set by a caller, the attributes
// with macOS names, whether a resource fork exists, the clone group.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::volume {

struct MetaRecord {
    std::uint64_t ino = 0;  // backing inode the record belongs to; another inode never adopts it
    // The store that wrote it (MetaStore::origin); 0 in records of the first
    // format, which did not say.
    std::uint64_t origin = 0;
    std::uint32_t flags = 0;
    std::optional<timespec> birthtime;
    bool hasResourceFork = false;
    std::uint64_t cloneGroup = 0;                             // 0: not part of a clone group
    std::vector<std::pair<std::string, std::string>> xattrs;  // in the order they were created
    // Where the file was, relative to the backing directory ("a/b/name"; ""
    // when not known): in a copy of the whole backing directory, where inode
    // numbers say nothing, it tells the file the record was written for from
    // copies of it that carry its id.
    std::string path;
    // The resource fork was written with the checksums of its blocks
    // (ForkFile.h): one without them is damaged.
    bool forkSealed = false;

    [[nodiscard]] const std::string* find(std::string_view name) const;
    // Sets or replaces; a new name goes last.
    void set(std::string_view name, std::string_view value);
    // Returns whether the name was present.
    bool erase(std::string_view name);
};

// Records are written with a CRC32C of all their bytes.
[[nodiscard]] std::string encodeRecord(const MetaRecord& record);
// The record stored in `bytes`, or nothing when they are not a well-formed
// record (a sidecar damaged or written by something else) or their checksum
// does not match them. Records of the formats before the checksum still
// read, unchecked.
[[nodiscard]] std::optional<MetaRecord> decodeRecord(std::string_view bytes);

}  // namespace tolvane::volume
