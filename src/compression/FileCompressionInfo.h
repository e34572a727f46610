#pragma once
// One file's transparent-compression state and sizes, as the inspector reads
// them. Plain values, compared memberwise.

#include "compression/codec/CompressionType.h"

#include <cstdint>
#include <optional>

namespace tolvane::compression {

struct FileCompressionStatus {
    enum class Kind {
        compressed,      // algorithm, uncompressedSize
        sharedClone,     // cloneCount (0 when the clone probe failed)
        uncompressed,    // an ordinary file that compression could take
        datalessCloud,   // a cloud placeholder whose data is not on the disk
        incompressible,  // a link, not a regular file, hard-linked, or below 4096 bytes
    };

    Kind kind = Kind::uncompressed;
    codec::CompressionType algorithm = codec::CompressionType::lzfseAttr;  // compressed only
    std::uint64_t uncompressedSize = 0;                                    // compressed only
    std::int64_t cloneCount = 0;                                           // sharedClone only

    [[nodiscard]] static FileCompressionStatus compressed(codec::CompressionType algorithm,
                                                          std::uint64_t uncompressedSize) {
        return {Kind::compressed, algorithm, uncompressedSize, 0};
    }
    [[nodiscard]] static FileCompressionStatus sharedClone(std::int64_t cloneCount) {
        return {Kind::sharedClone, codec::CompressionType::lzfseAttr, 0, cloneCount};
    }
    [[nodiscard]] static FileCompressionStatus uncompressed() { return {Kind::uncompressed}; }
    [[nodiscard]] static FileCompressionStatus datalessCloud() { return {Kind::datalessCloud}; }
    [[nodiscard]] static FileCompressionStatus incompressible() { return {Kind::incompressible}; }

    bool operator==(const FileCompressionStatus&) const = default;
};

struct FileCompressionInfo {
    FileCompressionStatus status;
    // Bytes of content (for a compressed file its uncompressed length).
    std::uint64_t logicalSize = 0;
    // Allocated blocks x 512; for a compressed file at least the length of
    // its decmpfs attribute plus that of its resource fork.
    std::uint64_t physicalSize = 0;

    // physicalSize / logicalSize, or nothing for an empty file.
    [[nodiscard]] std::optional<double> ratio() const {
        if (logicalSize == 0) {
            return std::nullopt;
        }
        return static_cast<double>(physicalSize) / static_cast<double>(logicalSize);
    }

    bool operator==(const FileCompressionInfo&) const = default;
};

}  // namespace tolvane::compression
