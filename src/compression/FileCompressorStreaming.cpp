// The streaming branches of FileCompressor for files of 16 MiB and more.

#include "compression/FileCompressor.h"

#include "compression/ChunkWorkers.h"
#include "compression/FileStatusChecks.h"
#include "compression/ReusableBuffer.h"
#include "compression/WorkFile.h"
#include "compression/WorkFileMetadata.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "compression/codec/LZFSE.h"
#include "platform/Platform.h"
#include "platform/StatusScope.h"
#include "support/Log.h"
#include "support/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace tolvane::compression {

namespace {

using Kind = FileCompressionError::Kind;
using codec::CompressionType;
using support::compressionLog;
using support::UniqueFd;

constexpr std::int64_t kChunkSize = 65536;
// 16 chunks: 1 MiB of content in flight, twice, plus its encodings.
constexpr std::int64_t kChunksPerGroup = 16;
constexpr std::size_t kCopyPieceBytes = 4 * 1024 * 1024;

FileCompressionError describedIoError(const std::filesystem::path& url, std::string_view prefix, int error) {
    return {Kind::ioError, url, 0, std::string(prefix) + std::strerror(error)};
}

// read(2) that retries EINTR; the count read, 0 at the end, -1 on failure.
ssize_t readSome(int fd, std::byte* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

// Fills `buffer` from `fd` up to the end of the file; returns the count held.
std::size_t readUpTo(int fd, std::span<std::byte> buffer, const std::filesystem::path& url) {
    std::size_t held = 0;
    while (held < buffer.size()) {
        const ssize_t got = readSome(fd, buffer.data() + held, buffer.size() - held);
        if (got < 0) {
            throw describedIoError(url, "read source: ", errno);
        }
        if (got == 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
    }
    return held;
}

// Whether anything but this run changed the work file open at `fd` (as the
// volume tells; nothing elsewhere): what reads back from it then is partly
// another program's doing.
bool changedByAnother(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    platform::StatusScope::forget(st.st_dev, st.st_ino);
    platform::FileStatus now;
    return platform::fstatHeld(fd, &now) == 0 && now.workChangedByAnother;
}

void appendLittleEndian32(std::vector<std::byte>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::byte>((value >> shift) & 0xFFu));
    }
}

}  // namespace

CompressionResult FileCompressor::compressStreaming(const FileAt& file, int lock, const platform::FileStatus& status,
                                                    const std::function<void()>& beforeReplace) {
    const std::filesystem::path& source = file.url();
    WorkFile work = WorkFile::createSlimtmp(file);
    copyOwner(status, work);
    if (copyXattrs(source, lock, work)) {
        copyACL(FileAt::descriptorPath(lock), work);
    }
    const auto header =
        codec::DecmpfsHeader{CompressionType::lzfseRsrc, static_cast<std::uint64_t>(status.size)}.encoded();
    setXattr(platform::kDecmpfsXattr, header, work);
    const Sha256Digest digest = writeResourceForkStreaming(work, lock, source, status.size);
    copyMetadataAndSetFlags(status, status.flags | platform::UF_COMPRESSED, work, source);
    const std::int64_t workBytes = checkSlimtmpShrank(work, status, file, lock);
    WorkFile::lifecycleHook("written");
    verifyReadback(work, digest, status.size, source);
    copyTimes(status, work);
    work.finalizeSlimtmp(source, status, beforeReplace);

    return {source, status.size, allocatedBytesAfterReplacement(source, work, workBytes), CompressionType::lzfseRsrc};
}

Sha256Digest FileCompressor::writeResourceForkStreaming(const WorkFile& work, int sourceFd,
                                                        const std::filesystem::path& source, std::int64_t size) {
    const std::int64_t chunkCount = (size + kChunkSize - 1) / kChunkSize;
    // The very file the caller holds, opened again for a reading of its own.
    const UniqueFd reader(::open(FileAt::descriptorPath(sourceFd).c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader) {
        throw FileCompressionError(Kind::ioError, source, 0, "open source for streaming");
    }
    const UniqueFd fork(platform::openResourceFork(work.fd(), O_WRONLY | O_CREAT | O_TRUNC));
    if (!fork) {
        throw FileCompressionError::fromErrno(errno, "open rsrc fork", work.url());
    }

    // The fork is written a group of chunks at a time (every write is a
    // round trip on a volume, and one carries up to a megabyte), each group
    // while the next one is encoded; the table's zeros go first.
    const auto tableBytes = static_cast<std::size_t>(4 * (chunkCount + 1));
    std::vector<std::byte> pending(tableBytes);
    std::vector<std::byte> writing;

    std::vector<std::byte> table;
    table.reserve(tableBytes);
    auto offset = static_cast<std::uint32_t>(tableBytes);
    appendLittleEndian32(table, offset);
    Sha256 hash;
    std::int64_t bytesRead = 0;

    // Every buffer of the loop is taken once per file and used again for
    // each group: a fresh one per group or chunk would be memory the system
    // hands out, maps and takes back hundreds of times for a large file.
    constexpr auto kGroupChunks = static_cast<std::size_t>(kChunksPerGroup);
    constexpr auto kChunkBytes = static_cast<std::size_t>(kChunkSize);
    constexpr std::size_t kSlotBytes = codec::LZFSE::maxEncodedSize(kChunkBytes);
    auto current = std::make_unique_for_overwrite<std::byte[]>(kGroupChunks * kChunkBytes);
    auto next = std::make_unique_for_overwrite<std::byte[]>(kGroupChunks * kChunkBytes);
    const auto slots = std::make_unique_for_overwrite<std::byte[]>(kGroupChunks * kSlotBytes);
    std::array<std::size_t, kGroupChunks> encodedSizes{};

    // Chunks go in groups: while the workers encode and prove one group and
    // hash it, one of them reads the next and one writes the previous, so
    // reading, hashing, encoding and writing overlap.
    const auto groupBytes = [&](std::int64_t first) {
        return static_cast<std::size_t>(std::min(kChunksPerGroup * kChunkSize, size - kChunkSize * first));
    };
    // Chunk by chunk, as the chunks are encoded. The file was examined at
    // `size`: one that ends before was cut short since (truncated, or
    // rewritten shorter), and is left for a later run as any file changed
    // during the operation is.
    const auto readGroup = [&](std::int64_t first, std::byte* into) {
        const std::size_t bytes = groupBytes(first);
        for (std::size_t start = 0; start < bytes; start += kChunkBytes) {
            const std::size_t chunk = std::min(kChunkBytes, bytes - start);
            if (readUpTo(reader.get(), {into + start, chunk}, source) < chunk) {
                throw FileCompressionError(Kind::fileChangedDuringOperation, source);
            }
        }
    };
    readGroup(0, current.get());
    for (std::int64_t first = 0; first < chunkCount; first += kChunksPerGroup) {
        const std::size_t held = groupBytes(first);
        const std::span<const std::byte> group(current.get(), held);
        const auto count = static_cast<std::size_t>(std::min(kChunksPerGroup, chunkCount - first));
        const auto chunk = [&](std::size_t i) {
            const std::size_t start = i * kChunkBytes;
            return group.subspan(start, std::min(kChunkBytes, held - start));
        };
        const bool hasNext = first + kChunksPerGroup < chunkCount;
        const std::size_t readTask = hasNext ? count + 1 : count;
        const std::size_t writeTask = readTask + 1;
        writing.swap(pending);
        pending.clear();
        ChunkWorkers::forEach(writeTask + 1, [&](std::size_t i) {
            if (i < count) {
                const std::span<std::byte> slot(slots.get() + i * kSlotBytes, kSlotBytes);
                encodedSizes[i] = codec::LZFSE::encodeInto(chunk(i), slot);
                thread_local ReusableBuffer decodedBuffer;
                const std::span<std::byte> decoded = decodedBuffer.take(chunk(i).size());
                (void)codec::LZFSE::decode(slot.first(encodedSizes[i]), decoded);
                if (!std::equal(decoded.begin(), decoded.end(), chunk(i).begin())) {
                    throw FileCompressionError(Kind::roundtripVerificationFailed, source);
                }
            } else if (i == count) {
                hash.update(group);
            } else if (i == readTask) {
                readGroup(first + kChunksPerGroup, next.get());
            } else {
                writeAll(fork.get(), writing, work.url());
            }
        });
        bytesRead += static_cast<std::int64_t>(held);
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<const std::byte> encoded(slots.get() + i * kSlotBytes, encodedSizes[i]);
            pending.insert(pending.end(), encoded.begin(), encoded.end());
            offset += static_cast<std::uint32_t>(encoded.size());
            appendLittleEndian32(table, offset);
        }
        std::swap(current, next);
    }
    writeAll(fork.get(), pending, work.url());
    if (bytesRead != size) {
        throw FileCompressionError(Kind::ioError, source, 0,
                                   "source size changed during compression (read " + std::to_string(bytesRead) +
                                       ", expected " + std::to_string(size) + ")");
    }
    if (::lseek(fork.get(), 0, SEEK_SET) != 0) {
        throw FileCompressionError::fromErrno(errno, "lseek rsrc fork", work.url());
    }
    writeAll(fork.get(), table, work.url());
    return hash.finish();
}

void verifyReadback(const WorkFile& work, const Sha256Digest& expectedDigest, std::int64_t expectedSize,
                    const std::filesystem::path& file) {
    const UniqueFd reader = work.openForReading();
    if (!reader) {
        if (errno == ESTALE || errno == ENOENT) {
            // Another program took or removed the work name meanwhile.
            throw FileCompressionError(Kind::fileChangedDuringOperation, file);
        }
        throw FileCompressionError(Kind::ioError, work.url(), 0, "open for readback verification");
    }
    const auto readPiece = [&](std::byte* buffer) {
        const ssize_t got = readSome(reader.get(), buffer, kCopyPieceBytes);
        if (got < 0) {
            throw describedIoError(work.url(), "readback: ", errno);
        }
        return static_cast<std::size_t>(got);
    };
    // Two pieces in turn: the file system decompresses the next one while
    // the previous one is hashed.
    auto current = std::make_unique_for_overwrite<std::byte[]>(kCopyPieceBytes);
    auto next = std::make_unique_for_overwrite<std::byte[]>(kCopyPieceBytes);
    Sha256 hash;
    std::int64_t count = 0;
    std::size_t got = readPiece(current.get());
    while (got > 0) {
        std::size_t nextGot = 0;
        ChunkWorkers::forEach(2, [&](std::size_t i) {
            if (i == 0) {
                hash.update({current.get(), got});
            } else {
                nextGot = readPiece(next.get());
            }
        });
        count += static_cast<std::int64_t>(got);
        std::swap(current, next);
        got = nextGot;
    }
    if (count != expectedSize || hash.finish() != expectedDigest) {
        throw FileCompressionError(
            changedByAnother(reader.get()) ? Kind::fileChangedDuringOperation : Kind::roundtripVerificationFailed, file);
    }
}

}  // namespace tolvane::compression
