/*
 * Finds out how one file is stored from its metadata. Both inspect overloads end in inspectAt,
 * which takes an lstat and splits on UF_COMPRESSED: without the flag, file type, link count, size
 * and a clone probe decide; with it, the decmpfs attribute is read and handed to interpret. The
 * path used for the calls and the path named in errors travel side by side, as they can differ for
 * a file reached through a place.
 */
#include "compression/FileCompressionInspector.h"

#include "compression/FileCompressing.h"
#include "compression/FileStatusChecks.h"
#include "compression/PlaceRoot.h"
#include "compression/codec/DecmpfsErrors.h"
#include "compression/codec/DecmpfsHeader.h"
#include "platform/Platform.h"
#include "platform/StatusScope.h"
#include "support/Log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tolvane::compression {

namespace {

using support::compressionLog;
using Error = FileCompressionInspectionError;

std::string errnoText(std::string_view step, int error) {
    return std::string(step) + ": errno=" + std::to_string(error);
}

// A null buffer of length 0 asks for the size only. A missing fork and a failed query both count
// as 0, so this never makes an inspection fail.
std::uint64_t resourceForkSize(const char* where) {
    const ssize_t size =
        platform::getxattr(where, platform::kResourceForkXattr, nullptr, 0, 0, platform::XATTR_SHOWCOMPRESSION);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// The checks that need only the lstat result come first, so the probe runs just for regular files
// with a single link and enough content: 4095 bytes is incompressible, 4096 goes on to the probe.
FileCompressionStatus classifyUncompressed(const char* where, const platform::FileStatus& status) {
    if (!S_ISREG(status.mode) || status.nlink >= 2 ||
        static_cast<std::uint64_t>(status.size) < FileCompressionInspector::minCompressibleBytes) {
        return FileCompressionStatus::incompressible();
    }
    const CloneProbeResult clones = cloneReferenceCount(where);
    switch (clones.kind) {
    case CloneProbeResult::Kind::shared: return FileCompressionStatus::sharedClone(clones.value);
    case CloneProbeResult::Kind::notShared: return FileCompressionStatus::uncompressed();
    // Here clones.value is an errno, not a count, so it is logged and 0 is reported instead. The
    // file is not shown as uncompressed, which would promise that compression could take it;
    // FileCompressor refuses a file whose probe failed, too.
    case CloneProbeResult::Kind::failed:
        compressionLog.notice("clone probe failed: errno=%{public}d", clones.value);
        return FileCompressionStatus::sharedClone(0);
    }
    return FileCompressionStatus::uncompressed();
}

// The error's textual form: its case name and, in parentheses, its values
// with their labels where the case declares them.
std::string headerErrorReason(const codec::DecmpfsHeaderError& error) {
    using Kind = codec::DecmpfsHeaderError::Kind;
    switch (error.kind()) {
    case Kind::insufficientBytes:
        return "insufficientBytes(needed: " + std::to_string(error.needed()) + ", got: " + std::to_string(error.got()) +
               ")";
    case Kind::invalidMagic: return "invalidMagic(" + std::to_string(error.value()) + ")";
    case Kind::unknownCompressionType: return "unknownCompressionType(" + std::to_string(error.value()) + ")";
    }
    return error.what();
}

}  // namespace

FileCompressionInfo FileCompressionInspector::inspect(const std::filesystem::path& url) {
    return inspectAt(url.c_str(), url);
}

FileCompressionInfo FileCompressionInspector::inspect(const std::filesystem::path& url, const PlaceRoot& place) {
    std::optional<FileAt> file;
    try {
        // Only resolving is inside the try: errors from inspectAt below already have the right
        // type and pass through unchanged.
        file.emplace(FileAt::resolve(url, &place));
    } catch (const FileCompressionError& error) {
        if (error.kind() == FileCompressionError::Kind::fileNotFound) {
            throw Error::fileNotFound(url);
        }
        throw Error::ioError(url, "resolve: " + std::string(caseName(error.kind())));
    }
    return inspectAt(file->path(), url);
}

FileCompressionInfo FileCompressionInspector::inspectAt(const char* where, const std::filesystem::path& url) {
    const platform::StatusScope statusScope;
    platform::FileStatus status;
    if (platform::lstat(where, &status) != 0) {
        // Saved at once, because building the path and text of the error may overwrite errno.
        const int error = errno;
        // Only ENOENT counts as a missing file. A path that leads through a regular file fails
        // with ENOTDIR and becomes ioError "lstat: errno=20".
        if (error == ENOENT) {
            throw Error::fileNotFound(url);
        }
        throw Error::ioError(url, errnoText("lstat", error));
    }
    const auto logicalSize = static_cast<std::uint64_t>(status.size);
    auto physicalSize = static_cast<std::uint64_t>(status.blocks) * 512;

    if ((status.flags & platform::UF_COMPRESSED) == 0) {
        return {classifyUncompressed(where, status), logicalSize, physicalSize};
    }
    const std::optional<std::vector<std::byte>> decmpfs = readDecmpfsXattrAt(where, url);
    // Volumes may count a compressed file's attributes outside its blocks.
    const std::uint64_t attributeBytes = (decmpfs ? decmpfs->size() : 0) + resourceForkSize(where);
    // The larger value is taken, not the sum, so attributes that the blocks already include are
    // not counted twice. With 0 blocks and 1000 attribute bytes the result is 1000; with 8 blocks
    // it stays 4096.
    physicalSize = std::max(physicalSize, attributeBytes);
    return interpret(status.flags, decmpfs, logicalSize, physicalSize);
}

// The future comes from std::async, so destroying it waits for the inspection to end: a caller
// that drops it blocks there. Errors of inspect come out of get().
std::future<FileCompressionInfo> FileCompressionInspector::inspectAsync(std::filesystem::path url) {
    return std::async(std::launch::async, [path = std::move(url)] { return inspect(path); });
}

FileCompressionInfo FileCompressionInspector::interpret(std::uint32_t flags,
                                                        const std::optional<std::vector<std::byte>>& decmpfsXattr,
                                                        std::uint64_t logicalSize, std::uint64_t physicalSize) {
    // inspectAt does not come here with the flag clear; it uses classifyUncompressed, which tells
    // clones and incompressible files apart.
    if ((flags & platform::UF_COMPRESSED) == 0) {
        return {FileCompressionStatus::uncompressed(), logicalSize, physicalSize};
    }
    // Only an absent attribute is missing. One that is present but empty goes to the decoder.
    if (!decmpfsXattr) {
        throw Error::decmpfsHeaderMissingDespiteFlag();
    }
    try {
        const codec::DecmpfsHeader header = codec::DecmpfsHeader::decoded(*decmpfsXattr);
        return {FileCompressionStatus::compressed(header.compressionType, header.uncompressedSize), logicalSize,
                physicalSize};
    } catch (const codec::DecmpfsHeaderError& error) {
        // The decoder reports the cloud placeholder's type as unknown, so this one value is picked
        // out of the error and turned into a normal status. Every other header error is rethrown
        // with its textual form.
        if (error.kind() == codec::DecmpfsHeaderError::Kind::unknownCompressionType &&
            error.value() == DATALESS_CMPFS_TYPE) {
            return {FileCompressionStatus::datalessCloud(), logicalSize, physicalSize};
        }
        throw Error::decmpfsHeaderInvalid(headerErrorReason(error));
    }
}

std::optional<std::vector<std::byte>> FileCompressionInspector::readDecmpfsXattr(const std::filesystem::path& url) {
    return readDecmpfsXattrAt(url.c_str(), url);
}

std::optional<std::vector<std::byte>> FileCompressionInspector::readDecmpfsXattrAt(const char* where,
                                                                                   const std::filesystem::path& url) {
    constexpr int options = platform::XATTR_SHOWCOMPRESSION;
    const ssize_t size = platform::getxattr(where, platform::kDecmpfsXattr, nullptr, 0, 0, options);
    if (size < 0) {
        const int error = errno;
        // Nothing is returned only when the attribute is known to be absent; other failures throw,
        // so they cannot pass for a file without one.
        if (error == platform::kENOATTR) {
            return std::nullopt;
        }
        throw Error::ioError(url, errnoText("getxattr size", error));
    }
    std::vector<std::byte> value(static_cast<std::size_t>(size));
    // A second call with length 0 would be another size query, not a read.
    if (size == 0) {
        return value;
    }
    // The attribute may change between the two calls. If it is gone by now, the result is ioError,
    // not an empty optional.
    const ssize_t read = platform::getxattr(where, platform::kDecmpfsXattr, value.data(), value.size(), 0, options);
    if (read < 0) {
        throw Error::ioError(url, errnoText("getxattr read", errno));
    }
    // Cuts the unused zero bytes when the attribute became shorter meanwhile: sized at 100 and
    // read as 60, it keeps 60. The minimum keeps resize from ever growing the buffer with bytes
    // that were not read.
    value.resize(std::min(value.size(), static_cast<std::size_t>(read)));
    return value;
}

}  // namespace tolvane::compression
