/*
 * Builders for the status entries and file rows that the scanning tests compare and feed in, with
 * defaults that keep the test tables short.
 */
#pragma once
// Entries and rows the scanning tests build over and over.

#include "scanning/DisplayRow.h"
#include "scanning/FileStatusEntry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::scanning::testvalues {

using compression::FileCompressionInfo;
using compression::FileCompressionStatus;

// An uncompressedSize of 0 means the same as `logical`: compressed(5000, 100) describes 5000 bytes
// of content stored in 100.
inline FileStatusEntry compressed(std::uint64_t logical, std::uint64_t physical, std::uint64_t uncompressedSize = 0) {
    return FileStatusEntry::loaded(
        FileCompressionInfo{FileCompressionStatus::compressed(codec::CompressionType::lzfseRsrc,
                                                              uncompressedSize ? uncompressedSize : logical),
                            logical, physical});
}
// A `physical` of 0 is replaced by `logical`, so this cannot build an entry that takes no space on
// disk.
inline FileStatusEntry uncompressed(std::uint64_t logical, std::uint64_t physical = 0) {
    return FileStatusEntry::loaded(
        FileCompressionInfo{FileCompressionStatus::uncompressed(), logical, physical ? physical : logical});
}
inline FileStatusEntry loadedAs(FileCompressionStatus status, std::uint64_t logical = 5000) {
    return FileStatusEntry::loaded(FileCompressionInfo{status, logical, logical});
}

inline DisplayRow fileRow(const std::string& itemID, const std::string& path,
                          std::optional<std::uint64_t> size = std::nullopt, std::int64_t stars = 0,
                          std::optional<bool> isCompressed = std::nullopt) {
    DisplayRow::Fields fields;
    // Tests look up cache entries by this exact form, such as "child-A-/a/kept", so changing it
    // breaks them.
    fields.id = "child-" + itemID + "-" + path;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path becomes the
    // name.
    fields.displayName = path.substr(path.rfind('/') + 1);
    fields.kind = DisplayRow::DisplayKind::file;
    fields.url = path;
    fields.logicalSize = size;
    fields.stars = stars;
    fields.isCompressed = isCompressed;
    return DisplayRow(fields);
}

}  // namespace tolvane::scanning::testvalues
