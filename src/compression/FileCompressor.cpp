#include "compression/FileCompressor.h"

#include "compression/ChunkWorkers.h"
#include "compression/FileStatusChecks.h"
#include "compression/ParallelResourceFork.h"
#include "compression/ReusableBuffer.h"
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
#include <exception>
#include <optional>
#include <string>

namespace tolvane::compression {

namespace {

using Kind = FileCompressionError::Kind;
using codec::CompressionType;
using support::compressionLog;
using support::UniqueFd;

constexpr std::size_t kMaxInlineContentBytes = 16384;

// The content as the file was examined, into `out` (its size), the same way.
// No more is read: a read past the size the kernel knows makes it ask the
// volume for the file's status first. A file that ends first was cut short
// since (truncated, or rewritten shorter): fileChangedDuringOperation, before
// anything is judged on part of it. Any other change meanwhile is refused by
// the identity check before the rename, against the status taken before
// this read.
std::span<const std::byte> readExamined(int fd, const std::filesystem::path& url, std::span<std::byte> out) {
    std::size_t held = 0;
    while (held < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + held, out.size() - held, static_cast<off_t>(held));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileCompressionError(Kind::ioError, url, 0, std::string("read source: ") + std::strerror(errno));
        }
        if (got == 0) {
            throw FileCompressionError(Kind::fileChangedDuringOperation, url);
        }
        held += static_cast<std::size_t>(got);
    }
    return out;
}

// Most files of a run over a place compressed before are compressed still,
// and are skipped on a look at their path alone: a skip writes nothing, so
// it needs none of the way to the file that keeps a rewrite inside the place
// (a folder opened and closed for every file). Any other file takes that
// way, where every check is made again on what it leads to.
void skipIfShownCompressed(const std::filesystem::path& url) {
    platform::FileStatus status;
    if (platform::lstat(url.c_str(), &status) == 0 && S_ISREG(status.mode) && status.nlink < 2 &&
        (status.flags & platform::UF_COMPRESSED) != 0) {
        throw FileCompressionError(Kind::alreadyCompressed, url);
    }
}

}  // namespace

std::int64_t FileCompressor::allocatedBytesAfterReplacement(const std::filesystem::path& url, const WorkFile& work,
                                                            std::int64_t knownBytes) {
    // The volume tells it with the replacement, which also had the kernel
    // forget what it held of the work file.
    if (work.blocksAfterReplacement() >= 0) {
        return work.blocksAfterReplacement() * 512;
    }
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
    const platform::StatusScope statusScope;
    skipIfShownCompressed(url);
    return compress(url, streamingThresholdBytes, {});
}

CompressionResult FileCompressor::compressIn(const PlaceRoot& place, const std::filesystem::path& url) {
    // One scope for both looks: the volume's answer to the first serves the
    // second when the name still leads to the same, unchanged file.
    const platform::StatusScope statusScope;
    // A place that did not open has no files of its own: whatever its path
    // leads to now is someone else's, compressed or not.
    if (place.fd() >= 0) {
        skipIfShownCompressed(url);
    }
    return compress(FileAt::resolve(url, &place), streamingThresholdBytes, {});
}

CompressionResult FileCompressor::compress(const std::filesystem::path& url, std::int64_t streamingThreshold,
                                           const std::function<void()>& beforeReplace) const {
    return compress(FileAt::resolve(url), streamingThreshold, beforeReplace);
}

CompressionResult FileCompressor::compress(const FileAt& file, std::int64_t streamingThreshold,
                                           const std::function<void()>& beforeReplace) const {
    const std::filesystem::path& url = file.url();
    // The volume is asked about the file and its work file once each, not
    // at every step.
    const platform::StatusScope statusScope;
    const platform::FileStatus status = lstatOrThrow(file);
    if ((status.flags & platform::UF_COMPRESSED) != 0) {
        throw FileCompressionError(Kind::alreadyCompressed, url);
    }
    if (status.size > static_cast<off_t>(codec::DecmpfsResourceFork::maxFileSize)) {
        throw FileCompressionError(Kind::fileTooLargeForFormat, url, status.size);
    }

    // Only a definite "no such attribute" lets the file pass: a query that
    // fails otherwise says nothing, and a real fork would be lost.
    const ssize_t forkSize =
        platform::getxattr(file.path(), platform::kResourceForkXattr, nullptr, 0, 0, platform::XATTR_NOFOLLOW);
    if (forkSize > 0) {
        throw FileCompressionError(Kind::hasResourceFork, url);
    }
    // A name gone since the lstat is a file gone, as it would be at any
    // later step.
    if (forkSize < 0 && errno == ENOENT) {
        throw FileCompressionError(Kind::fileNotFound, url);
    }
    if (forkSize < 0 && errno != platform::kENOATTR) {
        throw FileCompressionError::fromErrno(errno, "getxattr rsrc fork", url);
    }

    const CloneProbeResult clones = cloneReferenceCount(file.path());
    if (clones.kind == CloneProbeResult::Kind::shared) {
        throw FileCompressionError(Kind::sharesContentWithClone, url, clones.value);
    }
    if (clones.kind == CloneProbeResult::Kind::failed && clones.value == ENOENT) {
        throw FileCompressionError(Kind::fileNotFound, url);
    }
    if (clones.kind == CloneProbeResult::Kind::failed) {
        throw FileCompressionError::fromErrno(static_cast<int>(clones.value), "clone check failed", url);
    }

    const UniqueFd lock = openAndLock(file, status);
    if (status.size >= streamingThreshold) {
        return compressStreaming(file, lock.get(), status, beforeReplace);
    }

    thread_local ReusableBuffer contentBuffer;
    const std::span<const std::byte> content =
        readExamined(lock.get(), url, contentBuffer.take(static_cast<std::size_t>(status.size)));
    WorkFile::lifecycleHook("examined");

    // Encoded first: a form known to take as many blocks as the file takes
    // now ends the operation here, before a work file is made for nothing.
    // The proof of a larger content is made on a helper while this thread,
    // which mostly waits on the file system, builds the work file. Its
    // verdict comes first: a refused proof throws its own error, whatever the
    // work file's steps met, and its work file goes again.
    //
    // Every verdict that the file does not shrink outlives the operation
    // (the file is skipped from then on): it is given only on content proven
    // to be the file's as it stands.
    const EncodingPlan plan = [&] {
        try {
            return makeEncodingPlan(content, url);
        } catch (const FileCompressionError& refusal) {
            if (refusal.kind() == Kind::compressionDidNotReduceSize) {
                proveUnchangedSince(file, lock.get(), status);
            }
            throw;
        }
    }();
    const CompressedFormCost::Encoding encoding{
        !plan.resourceFork, plan.resourceFork ? plan.resourceFork->size() : plan.decmpfsXattr.size()};
    const std::optional<CompressedFormCost::Site> site =
        m_costs.siteOf(status.dev, file.folder(), WorkFile::pathFor(url).filename().native().size());
    if (site && m_costs.cannotGain(*site, encoding, status.blocks)) {
        contentBuffer.dropLarge();
        proveUnchangedSince(file, lock.get(), status);
        throw FileCompressionError(Kind::compressionDidNotReduceSize, url);
    }
    const auto prove = [&] { verifyPlan(content, plan, url); };
    std::optional<ChunkWorkers::Background> proving;
    if (content.size() > kMaxInlineContentBytes) {
        proving.emplace(prove);
    } else {
        prove();
    }
    std::optional<WorkFile> work;
    bool copiedXattrs = false;
    bool mayHaveAcl = true;
    std::exception_ptr workFailure;
    try {
        work.emplace(WorkFile::createSlimtmp(file));
        copyOwner(status, *work);
        mayHaveAcl = copyXattrs(url, lock.get(), *work, &copiedXattrs);
        if (mayHaveAcl) {
            copyACL(FileAt::descriptorPath(lock.get()), *work);
        }
        // The times need no encoding either; the mode waits for the
        // attributes (a read-only mode would refuse them), the flags for the
        // mode. A work file the volume made takes all four at once, last.
        if (!work->isMadeByVolume()) {
            copyTimes(status, *work);
            copyCreationTime(status, *work);
        }
    } catch (...) {
        workFailure = std::current_exception();
    }
    if (proving) {
        proving->wait();
    }
    contentBuffer.dropLarge();
    if (workFailure) {
        std::rethrow_exception(workFailure);
    }
    // On a work file the volume made, the compression attribute travels
    // with the metadata, in one request, after the fork.
    const bool atOnce = work->isMadeByVolume();
    if (!atOnce) {
        setXattr(platform::kDecmpfsXattr, plan.decmpfsXattr, *work);
    }
    if (plan.resourceFork) {
        setXattr(platform::kResourceForkXattr, *plan.resourceFork, *work);
    }
    // The volume answers that request with the work file's new status, which
    // the kernel would otherwise have to ask it for again.
    const std::uint32_t flags = status.flags | platform::UF_COMPRESSED;
    struct stat workNow {};
    const bool answered = atOnce && setMetadataAtOnce(status, flags, *work, url, plan.decmpfsXattr, &workNow);
    if (!answered) {
        if (atOnce) {
            setXattr(platform::kDecmpfsXattr, plan.decmpfsXattr, *work);
            copyTimes(status, *work);
            copyCreationTime(status, *work);
        }
        copyMode(status, *work);
        setFileFlags(flags, *work);
        workNow = workFileStatus(*work, url);
    }
    // A record not written yet is counted at what its file takes now. Where
    // that file keeps its record inside its own inode (xfs does, for a small
    // one), a larger record may need a block the answer does not show: a
    // form shown to take no block at all is judged on its record written.
    if (encoding.isInline && workNow.st_blocks == 0 && status.blocks > 0) {
        flushWorkFile(*work);
        workNow = workFileStatusNow(*work, url);
    }
    // Refused or not, what a work file that holds nothing of its file's
    // own took teaches what the next file's form will take at least (a
    // refusal only once the file is proven unchanged). One the engine made
    // itself holds its own marker.
    const auto learn = [&] {
        if (site && atOnce && !copiedXattrs && !mayHaveAcl) {
            learnFromWorkFile(*site, *work, encoding, workNow);
        }
    };
    std::int64_t workBytes = 0;
    try {
        workBytes = checkSlimtmpShrank(workNow, status, file, lock.get());
    } catch (const FileCompressionError& refusal) {
        if (refusal.kind() == Kind::compressionDidNotReduceSize) {
            learn();
        }
        throw;
    }
    learn();
    copyTimesUnlessKept(status, *work, workNow);
    work->finalizeSlimtmp(url, status, beforeReplace);

    return {url, status.size, allocatedBytesAfterReplacement(url, *work, workBytes), plan.algorithm};
}

void FileCompressor::learnFromWorkFile(const CompressedFormCost::Site& site, const WorkFile& work,
                                       CompressedFormCost::Encoding encoding, const struct stat& workNow) const {
    // The site was told before the work file existed, and the volume
    // answered for the path it had when it answered: a folder on the way
    // renamed meanwhile makes the blocks those of another path. Only a work
    // file found at a path as long as the one told, on the same mount,
    // teaches; which path the volume saw is not known otherwise.
    const std::optional<CompressedFormCost::Site> now = m_costs.siteOfFile(site.device, work.fd());
    if (now && now->mount == site.mount && now->pathBytes == site.pathBytes) {
        m_costs.learn(site, encoding, static_cast<std::int64_t>(workNow.st_blocks));
    }
}

FileCompressor::EncodingPlan FileCompressor::makeEncodingPlan(std::span<const std::byte> data,
                                                              const std::filesystem::path& url) {
    const std::uint64_t size = data.size();
    if (data.size() <= kMaxInlineContentBytes) {
        // Encoded straight behind the header, in the attribute's own bytes.
        const auto header = codec::DecmpfsHeader{CompressionType::lzfseAttr, size}.encoded();
        EncodingPlan plan{CompressionType::lzfseAttr, {}, std::nullopt};
        plan.decmpfsXattr.resize(header.size() + codec::LZFSE::maxEncodedSize(data.size()));
        std::copy(header.begin(), header.end(), plan.decmpfsXattr.begin());
        const std::size_t payloadSize =
            codec::LZFSE::encodeInto(data, std::span(plan.decmpfsXattr).subspan(header.size()));
        if (header.size() + payloadSize <= codec::DecmpfsInline::maxXattrSize) {
            if (payloadSize >= data.size()) {
                throw FileCompressionError(Kind::compressionDidNotReduceSize, url);
            }
            plan.decmpfsXattr.resize(header.size() + payloadSize);
            return plan;
        }
    }
    const auto header = codec::DecmpfsHeader{CompressionType::lzfseRsrc, size}.encoded();
    return {CompressionType::lzfseRsrc, {header.begin(), header.end()}, encodeResourceFork(data)};
}

void FileCompressor::verifyPlan(std::span<const std::byte> data, const EncodingPlan& plan,
                                const std::filesystem::path& url) {
    // Both sides are in memory: comparing them byte for byte proves at least
    // as much as comparing their digests, at a fraction of the cost.
    const auto differs = [&](std::span<const std::byte> decoded) {
        return decoded.size() != data.size() || !std::equal(decoded.begin(), decoded.end(), data.begin());
    };
    bool failed = false;
    if (plan.resourceFork) {
        thread_local ReusableBuffer decodedBuffer;
        const std::span<std::byte> decoded = decodedBuffer.take(data.size());
        decodeResourceFork(*plan.resourceFork, decoded);
        failed = differs(decoded);
        decodedBuffer.dropLarge();
    } else {
        failed = differs(codec::DecmpfsInline::decode(plan.decmpfsXattr));
    }
    if (failed) {
        throw FileCompressionError(Kind::roundtripVerificationFailed, url);
    }
}

}  // namespace tolvane::compression
