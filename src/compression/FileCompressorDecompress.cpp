// FileCompressor's decompression: the file's content, read through the file
// system (which decodes it), becomes a plain work file that replaces it.

#include "compression/FileCompressor.h"

#include "compression/ChunkWorkers.h"
#include "compression/FileStatusChecks.h"
#include "compression/WorkFile.h"
#include "compression/WorkFileMetadata.h"
#include "platform/StatusScope.h"
#include "support/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tolvane::compression {

namespace {

using Kind = FileCompressionError::Kind;
using support::UniqueFd;

// One request of the volume's reads and writes: the volume decodes its
// sixteen chunks at once, and the next piece is read while this one is
// written.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// Pieces start on a page: a piece spread over one page more than it fills
// would cost the kernel a second, small request for its last bytes.
constexpr std::size_t kPageBytes = 4096;

struct FreeDeleter {
    void operator()(std::byte* bytes) const { std::free(bytes); }
};
using Piece = std::unique_ptr<std::byte, FreeDeleter>;

Piece allocatePiece() {
    auto* bytes = static_cast<std::byte*>(std::aligned_alloc(kPageBytes, kPieceBytes));
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    return Piece(bytes);
}

FileCompressionError readError(const std::filesystem::path& url, int error) {
    return {Kind::ioError, url, 0, std::string("read compressed: ") + std::strerror(error)};
}

// Up to `length` content bytes at `offset` through `fd`; fewer only where
// the file ends.
std::size_t readPiece(int fd, std::byte* buffer, std::size_t length, std::int64_t offset,
                      const std::filesystem::path& url) {
    std::size_t held = 0;
    while (held < length) {
        const ssize_t got = ::pread(fd, buffer + held, length - held, static_cast<off_t>(offset) + held);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            // A file system that takes O_DIRECT only in whole blocks refuses
            // the last piece: read on through its cache.
            const int flags = ::fcntl(fd, F_GETFL);
            if (error == EINVAL && flags >= 0 && (flags & O_DIRECT) != 0 &&
                ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) {
                continue;
            }
            throw readError(url, error);
        }
        if (got == 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
    }
    return held;
}

void writePiece(const WorkFile& work, const std::byte* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(work.fd(), bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            throw FileCompressionError(Kind::ioError, work.url(), 0,
                                       std::string("write slimtmp: ") + std::strerror(error));
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

CompressionResult FileCompressor::decompress(const std::filesystem::path& url) {
    return decompress(url, streamingThresholdBytes, {});
}

CompressionResult FileCompressor::decompress(const std::filesystem::path& url, std::int64_t,
                                             const std::function<void()>& beforeReplace) const {
    const platform::StatusScope statusScope;
    const platform::FileStatus status = lstatOrThrow(url);
    if ((status.flags & platform::UF_COMPRESSED) == 0) {
        throw FileCompressionError(Kind::notCompressed, url);
    }
    // Read past the kernel's cache: each read reaches the volume as whole
    // 1 MiB requests, where through the cache it would arrive in pieces of
    // the kernel's readahead window, one after another. Exactly the examined
    // size is read; a file that changes meanwhile is refused by the identity
    // check before the rename, which compares the size and modification time.
    const UniqueFd lock = openAndLock(url, O_DIRECT);
    const std::int64_t size = status.size;
    const auto wanted = [&](std::int64_t offset) {
        return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kPieceBytes), size - offset));
    };
    const auto readAt = [&](std::byte* buffer, std::int64_t offset) {
        const std::size_t length = wanted(offset);
        if (readPiece(lock.get(), buffer, length, offset, url) != length) {
            throw FileCompressionError(Kind::roundtripVerificationFailed, url);
        }
    };

    Piece current = allocatePiece();
    Piece next = allocatePiece();
    // The first piece is read while the work file is made; its failure comes
    // first, and the work file goes again.
    std::optional<WorkFile> work;
    {
        std::exception_ptr workFailure;
        std::optional<ChunkWorkers::Background> reading;
        if (size > 0) {
            reading.emplace([&] { readAt(current.get(), 0); });
        }
        try {
            work.emplace(WorkFile::createSlimtmp(url));
        } catch (...) {
            workFailure = std::current_exception();
        }
        if (reading) {
            reading->wait();
        }
        if (workFailure) {
            std::rethrow_exception(workFailure);
        }
    }
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t nextOffset = offset + static_cast<std::int64_t>(wanted(offset));
        if (nextOffset < size) {
            ChunkWorkers::forEach(2, [&](std::size_t i) {
                if (i == 0) {
                    writePiece(*work, current.get(), wanted(offset));
                } else {
                    readAt(next.get(), nextOffset);
                }
            });
        } else {
            writePiece(*work, current.get(), wanted(offset));
        }
        std::swap(current, next);
        offset = nextOffset;
    }
    current.reset();
    next.reset();
    flushWorkFile(*work);

    copyOwner(status, *work);
    if (copyXattrs(url, lock.get(), *work)) {
        copyACL(url, *work);
    }
    copyTimes(status, *work);
    copyCreationTime(status, *work);
    copyMode(status, *work);
    setFileFlags(status.flags & ~platform::UF_COMPRESSED, *work);
    work->finalizeSlimtmp(url, status, beforeReplace);

    return {url, status.size, status.size, std::nullopt};
}

}  // namespace tolvane::compression
