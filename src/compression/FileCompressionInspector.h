#pragma once
// Reads one file's transparent-compression state and sizes without changing
// anything: the one source of the per-file status the rest of the system
// shows and counts. Stateless; any number of inspections may run at once on
// any threads.

#include "compression/FileCompressionInfo.h"
#include "compression/FileCompressionInspectionError.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::compression {

class PlaceRoot;

class FileCompressionInspector {
public:
    // Below this many bytes a file is not worth compressing.
    static constexpr std::uint64_t minCompressibleBytes = 4096;
    // The decmpfs type of a cloud placeholder whose data is not on the disk.
    static constexpr std::uint32_t DATALESS_CMPFS_TYPE = 0x80000001;

    // One lstat; for a compressed file two attribute size queries and one
    // attribute read; for an uncompressed regular file of at least 4096
    // bytes the clone probe. No content is read. Symbolic links are not
    // followed (a link reports its own sizes). Throws
    // FileCompressionInspectionError.
    [[nodiscard]] static FileCompressionInfo inspect(const std::filesystem::path& url);
    // The same for a file of the registered place `place`, reached from the
    // place's folder without following a link: a file the path no longer
    // leads to from there throws ioError "resolve: <case>".
    [[nodiscard]] static FileCompressionInfo inspect(const std::filesystem::path& url, const PlaceRoot& place);

    // inspect() on a thread of its own, never the caller's.
    [[nodiscard]] static std::future<FileCompressionInfo> inspectAsync(std::filesystem::path url);

    // Pure classification: flags without UF_COMPRESSED are `uncompressed`;
    // with it, the decmpfs attribute decides (missing: throws
    // decmpfsHeaderMissingDespiteFlag; a bad header: decmpfsHeaderInvalid).
    // The sizes are returned unchanged.
    [[nodiscard]] static FileCompressionInfo interpret(std::uint32_t flags,
                                                       const std::optional<std::vector<std::byte>>& decmpfsXattr,
                                                       std::uint64_t logicalSize, std::uint64_t physicalSize);

    // The bytes of "com.apple.decmpfs", or nothing when the file has none.
    // Throws ioError.
    [[nodiscard]] static std::optional<std::vector<std::byte>> readDecmpfsXattr(const std::filesystem::path& url);

private:
    // `where`: the path the calls take, `url` the one reported.
    static FileCompressionInfo inspectAt(const char* where, const std::filesystem::path& url);
    static std::optional<std::vector<std::byte>> readDecmpfsXattrAt(const char* where,
                                                                    const std::filesystem::path& url);
};

}  // namespace tolvane::compression
