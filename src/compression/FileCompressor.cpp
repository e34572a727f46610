#include "compression/FileCompressor.h"

#include "compression/FileStatusChecks.h"
#include "compression/ParallelResourceFork.h"
#include "compression/WorkFile.h"
#include "compression/WorkFileMetadata.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsInline.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "compression/codec/LZFSE.h"
#include "platform/StatusScope.h"
#include "support/Log.h"
#include "support/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tolvane::compression {

namespace {

using Kind = FileCompressionError::Kind;
using codec::CompressionType;
using support::compressionLog;
using support::UniqueFd;

constexpr std::size_t kMaxInlineContentBytes = 16384;

// The whole content, read at explicit offsets through the locked descriptor:
// the file the lock holds, and no open and close of its own (each a round
// trip on a volume).
//
// `exactly` reads the size the file was examined with and no more: a read
// past the size the kernel knows makes it ask the volume for the file's
// status first. A file that changes meanwhile is refused by the identity
// check before the rename, which compares the size and the modification
// time. Otherwise the file is read to its end, whatever its size now.
std::vector<std::byte> readWholeFile(int fd, const std::filesystem::path& url, std::int64_t expectedSize,
                                     std::string_view failurePrefix, bool exactly) {
    const auto fail = [&](int error) {
        return FileCompressionError(Kind::ioError, url, 0, std::string(failurePrefix) + std::strerror(error));
    };
    // One byte more than expected, so that the end is seen without growing.
    std::vector<std::byte> data(static_cast<std::size_t>(expectedSize) + (exactly ? 0 : 1));
    std::size_t held = 0;
    for (;;) {
        if (held == data.size()) {
            if (exactly) {
                break;
            }
            data.resize(data.size() * 2);
        }
        const ssize_t got = ::pread(fd, data.data() + held, data.size() - held, static_cast<off_t>(held));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fail(errno);
        }
        if (got == 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
    }
    data.resize(held);
    return data;
}

}  // namespace

std::int64_t FileCompressor::allocatedBytesAfterReplacement(const std::filesystem::path& url, const WorkFile& work,
                                                            std::int64_t knownBytes) {
    // The work file's descriptor refers to what the name leads to now: asked
    // through it, the kernel answers from what it holds, where the name
    // would have to be looked up on the volume again (its folder changed).
    struct stat status {};
    const int error = ::fstat(work.fd(), &status) == 0 ? 0 : errno;
    try {
        checkSingleRegularFile(status, error, url);
    } catch (const FileCompressionError& failure) {
        compressionLog.notice("lstat after replacement failed for %{private}s: %{public}s", url, failure.what());
    }
    return error == 0 ? static_cast<std::int64_t>(status.st_blocks) * 512 : knownBytes;
}

CompressionResult FileCompressor::compress(const std::filesystem::path& url) {
    return compress(url, streamingThresholdBytes, {});
}

CompressionResult FileCompressor::decompress(const std::filesystem::path& url) {
    return decompress(url, streamingThresholdBytes, {});
}

CompressionResult FileCompressor::compress(const std::filesystem::path& url, std::int64_t streamingThreshold,
                                           const std::function<void()>& beforeReplace) const {
    // The volume is asked about the file and its work file once each, not
    // at every step.
    const platform::StatusScope statusScope;
    const platform::FileStatus status = lstatOrThrow(url);
    if ((status.flags & platform::UF_COMPRESSED) != 0) {
        throw FileCompressionError(Kind::alreadyCompressed, url);
    }
    if (status.size > static_cast<off_t>(codec::DecmpfsResourceFork::maxFileSize)) {
        throw FileCompressionError(Kind::fileTooLargeForFormat, url, status.size);
    }

    // Only a definite "no such attribute" lets the file pass: a query that
    // fails otherwise says nothing, and a real fork would be lost.
    const ssize_t forkSize =
        platform::getxattr(url.c_str(), platform::kResourceForkXattr, nullptr, 0, 0, platform::XATTR_NOFOLLOW);
    if (forkSize > 0) {
        throw FileCompressionError(Kind::hasResourceFork, url);
    }
    if (forkSize < 0 && errno != platform::kENOATTR) {
        throw FileCompressionError::fromErrno(errno, "getxattr rsrc fork", url);
    }

    const CloneProbeResult clones = cloneReferenceCount(url);
    if (clones.kind == CloneProbeResult::Kind::shared) {
        throw FileCompressionError(Kind::sharesContentWithClone, url, clones.value);
    }
    if (clones.kind == CloneProbeResult::Kind::failed) {
        throw FileCompressionError::fromErrno(static_cast<int>(clones.value), "clone check failed", url);
    }

    const UniqueFd lock = openAndLock(url);
    if (status.size >= streamingThreshold) {
        return compressStreaming(url, status, beforeReplace);
    }

    const std::vector<std::byte> content = readWholeFile(lock.get(), url, status.size, "read source: ", true);
    const EncodingPlan plan = makeEncodingPlan(content, url);
    verifyPlan(content, plan, url);

    WorkFile work = WorkFile::createSlimtmp(url);
    copyOwner(status, work);
    if (copyXattrs(url, lock.get(), work)) {
        copyACL(url, work);
    }
    setXattr(platform::kDecmpfsXattr, plan.decmpfsXattr, work);
    if (plan.resourceFork) {
        setXattr(platform::kResourceForkXattr, *plan.resourceFork, work);
    }
    copyTimes(status, work);
    copyCreationTime(status, work);
    copyMode(status, work);
    setFileFlags(status.flags | platform::UF_COMPRESSED, work);
    struct stat workNow {};
    const std::int64_t workBytes = checkSlimtmpShrank(work, status, url, &workNow);
    copyTimesUnlessKept(status, work, workNow);
    work.finalizeSlimtmp(url, status, beforeReplace);

    return {url, status.size, allocatedBytesAfterReplacement(url, work, workBytes), plan.algorithm};
}

CompressionResult FileCompressor::decompress(const std::filesystem::path& url, std::int64_t streamingThreshold,
                                             const std::function<void()>& beforeReplace) const {
    const platform::StatusScope statusScope;
    const platform::FileStatus status = lstatOrThrow(url);
    if ((status.flags & platform::UF_COMPRESSED) == 0) {
        throw FileCompressionError(Kind::notCompressed, url);
    }
    const UniqueFd lock = openAndLock(url);
    if (status.size >= streamingThreshold) {
        return decompressStreaming(url, status, beforeReplace);
    }

    const std::vector<std::byte> content = readWholeFile(lock.get(), url, status.size, "read compressed: ", false);
    if (static_cast<std::int64_t>(content.size()) != status.size) {
        throw FileCompressionError(Kind::roundtripVerificationFailed, url);
    }

    WorkFile work = WorkFile::createSlimtmp(url);
    writeAll(work.fd(), content, work.url());
    flushWorkFile(work);
    copyOwner(status, work);
    if (copyXattrs(url, lock.get(), work)) {
        copyACL(url, work);
    }
    copyTimes(status, work);
    copyCreationTime(status, work);
    copyMode(status, work);
    setFileFlags(status.flags & ~platform::UF_COMPRESSED, work);
    work.finalizeSlimtmp(url, status, beforeReplace);

    return {url, status.size, static_cast<std::int64_t>(content.size()), std::nullopt};
}

FileCompressor::EncodingPlan FileCompressor::makeEncodingPlan(std::span<const std::byte> data,
                                                              const std::filesystem::path& url) {
    const std::uint64_t size = data.size();
    if (data.size() <= kMaxInlineContentBytes) {
        const std::vector<std::byte> payload = codec::LZFSE::encode(data);
        const auto header = codec::DecmpfsHeader{CompressionType::lzfseAttr, size}.encoded();
        if (header.size() + payload.size() <= codec::DecmpfsInline::maxXattrSize) {
            if (payload.size() >= data.size()) {
                throw FileCompressionError(Kind::compressionDidNotReduceSize, url);
            }
            EncodingPlan plan{CompressionType::lzfseAttr, {header.begin(), header.end()}, std::nullopt};
            plan.decmpfsXattr.insert(plan.decmpfsXattr.end(), payload.begin(), payload.end());
            return plan;
        }
    }
    const auto header = codec::DecmpfsHeader{CompressionType::lzfseRsrc, size}.encoded();
    return {CompressionType::lzfseRsrc, {header.begin(), header.end()}, encodeResourceFork(data)};
}

void FileCompressor::verifyPlan(std::span<const std::byte> data, const EncodingPlan& plan,
                                const std::filesystem::path& url) {
    const std::vector<std::byte> decoded = plan.resourceFork ? decodeResourceFork(*plan.resourceFork, data.size())
                                                             : codec::DecmpfsInline::decode(plan.decmpfsXattr);
    // Both sides are in memory: comparing them byte for byte proves at least
    // as much as comparing their digests, at a fraction of the cost.
    if (decoded.size() != data.size() || !std::equal(decoded.begin(), decoded.end(), data.begin())) {
        throw FileCompressionError(Kind::roundtripVerificationFailed, url);
    }
}

}  // namespace tolvane::compression
