#pragma once
// The one-file engine's interface and its result and error types.

#include "compression/codec/CompressionType.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::compression {

class PlaceRoot;

struct CompressionResult {
    std::filesystem::path url;
    // The file's logical size when the operation began.
    std::int64_t bytesBefore = 0;
    // After compression the allocated size (blocks x 512); after
    // decompression the number of content bytes written.
    std::int64_t bytesAfter = 0;
    // lzfseAttr or lzfseRsrc after compression; nothing after decompression.
    std::optional<codec::CompressionType> algorithm;

    bool operator==(const CompressionResult&) const = default;
};

// Why one file was not changed. Every case carries a file URL (the work
// file's for temporaryFileConflict, and for failures of work-file steps).
class FileCompressionError : public std::exception {
public:
    enum class Kind {
        fileNotFound,
        notARegularFile,
        symbolicLink,
        hardLinked,  // count() = link count
        alreadyCompressed,
        notCompressed,
        compressionDidNotReduceSize,
        fileInUse,
        roundtripVerificationFailed,
        fileTooLargeForFormat,  // count() = the file's size
        hasResourceFork,
        fileChangedDuringOperation,
        temporaryFileConflict,
        sharesContentWithClone,  // count() = clone count
        noSpace,
        permissionDenied,
        readOnlyVolume,
        unsupportedVolume,
        // The file's volume is served by a brisma-volume of another build,
        // whose answers this engine does not read; detail() = its mount point.
        volumeOfAnotherBuild,
        ioError,  // detail() = the step's text
    };

    FileCompressionError(Kind kind, std::filesystem::path url, std::int64_t count = 0, std::string detail = {});

    // The one rule that turns a failed call's errno into a case: EPERM/EACCES,
    // ENOSPC, EROFS, ENOTSUP/EOPNOTSUPP, else ioError "<step>: errno=<n>".
    [[nodiscard]] static FileCompressionError fromErrno(int error, std::string_view step, std::filesystem::path url);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::filesystem::path& url() const { return m_url; }
    [[nodiscard]] std::int64_t count() const { return m_count; }
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    // The failed call behind a case made by fromErrno(): its step ("rename",
    // "write rsrc fork") and its errno; "" and 0 for a case made otherwise.
    // They tell the log why; the case alone decides everything else.
    [[nodiscard]] const std::string& step() const { return m_step; }
    [[nodiscard]] int systemError() const { return m_systemError; }
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const FileCompressionError& other) const {
        return m_kind == other.m_kind && m_url == other.m_url && m_count == other.m_count && m_detail == other.m_detail;
    }

private:
    Kind m_kind;
    std::filesystem::path m_url;
    std::int64_t m_count;
    std::string m_detail;
    std::string m_what;
    std::string m_step;
    int m_systemError = 0;
};

[[nodiscard]] std::string_view caseName(FileCompressionError::Kind kind);

// What a run that met a volume of another build (volumeOfAnotherBuild) tells
// its user: where the volume is mounted and how to restart it.
[[nodiscard]] std::string volumeOfAnotherBuildText(const std::string& mountPoint);

// The engine seen by the batch service, the self-check and the headless run.
// Both calls block. They throw FileCompressionError, and compression also
// the codec's errors (codec::LZFSEError, DecmpfsHeaderError,
// DecmpfsInlineError, ResourceForkError) when an encoding cannot be built
// or proven; in every case the file is left as it was.
class FileCompressing {
public:
    virtual ~FileCompressing() = default;
    virtual CompressionResult compress(const std::filesystem::path& url) = 0;
    virtual CompressionResult decompress(const std::filesystem::path& url) = 0;
    // The same for a file of the registered place `place`: every step
    // reaches the file from the place's folder downwards without following
    // a link. An engine that touches no file may take the calls above.
    virtual CompressionResult compressIn(const PlaceRoot& place, const std::filesystem::path& url) {
        (void)place;
        return compress(url);
    }
    virtual CompressionResult decompressIn(const PlaceRoot& place, const std::filesystem::path& url) {
        (void)place;
        return decompress(url);
    }
};

}  // namespace tolvane::compression
