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

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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

// Reads the pieces of the content in order and writes them to the work file
// in order, through a ring of pieces: reads run up to kRingPieces - 1 pieces
// ahead of the writes, so a slow moment on one side (a chunk decoded late, a
// write waiting on the disk) does not hold the other up. Both threads of
// ChunkWorkers::forEach take whichever step is due; one thread alone, when
// no helper is free, still does them all.
class PieceCopy {
public:
    static constexpr std::size_t kRingPieces = 4;

    // `first` holds piece 0, read already.
    PieceCopy(Piece first, std::int64_t size, std::function<void(std::byte*, std::int64_t)> readAt,
              std::function<void(const std::byte*, std::int64_t)> writeAt)
        : m_readAt(std::move(readAt)), m_writeAt(std::move(writeAt)) {
        m_pieces = static_cast<std::size_t>((size + static_cast<std::int64_t>(kPieceBytes) - 1) /
                                            static_cast<std::int64_t>(kPieceBytes));
        m_ring[0] = std::move(first);
        m_read = 1;
    }

    // Returns once every piece is written; rethrows the first failure of a
    // read or write, after which no other step begins.
    void run() {
        if (m_pieces > 1) {
            ChunkWorkers::forEach(2, [this](std::size_t) { work(); });
        } else {
            work();
        }
        if (m_error) {
            std::rethrow_exception(m_error);
        }
    }

private:
    static std::int64_t offsetOf(std::size_t piece) {
        return static_cast<std::int64_t>(piece) * static_cast<std::int64_t>(kPieceBytes);
    }

    std::byte* slot(std::size_t piece) {
        Piece& bytes = m_ring[piece % kRingPieces];
        if (!bytes) {
            bytes = allocatePiece();
        }
        return bytes.get();
    }

    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_error || m_written == m_pieces) {
                return;
            }
            const bool canWrite = !m_writing && m_written < m_read;
            const bool canRead = !m_reading && m_read < m_pieces && m_read < m_written + kRingPieces;
            if (!canWrite && !canRead) {
                m_changed.wait(lock);
                continue;
            }
            // A write first: it frees a piece of the ring for the reads.
            bool& busy = canWrite ? m_writing : m_reading;
            std::size_t& done = canWrite ? m_written : m_read;
            const std::size_t piece = done;
            std::byte* bytes = slot(piece);
            busy = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                if (canWrite) {
                    m_writeAt(bytes, offsetOf(piece));
                } else {
                    m_readAt(bytes, offsetOf(piece));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            busy = false;
            if (failure) {
                if (!m_error) {
                    m_error = failure;
                }
            } else {
                ++done;
            }
            m_changed.notify_all();
        }
    }

    const std::function<void(std::byte*, std::int64_t)> m_readAt;
    const std::function<void(const std::byte*, std::int64_t)> m_writeAt;
    std::size_t m_pieces = 0;
    std::array<Piece, kRingPieces> m_ring;  // piece i in entry i % kRingPieces

    std::mutex m_mutex;  // guards the fields below; taken alone
    std::condition_variable m_changed;
    std::size_t m_read = 0;     // pieces read, in order
    std::size_t m_written = 0;  // pieces written, in order
    bool m_reading = false;
    bool m_writing = false;
    std::exception_ptr m_error;
};

}  // namespace

CompressionResult FileCompressor::decompress(const std::filesystem::path& url) {
    return decompress(url, {});
}

CompressionResult FileCompressor::decompressIn(const PlaceRoot& place, const std::filesystem::path& url) {
    return decompress(FileAt::resolve(url, &place), {});
}

CompressionResult FileCompressor::decompress(const std::filesystem::path& url,
                                             const std::function<void()>& beforeReplace) const {
    return decompress(FileAt::resolve(url), beforeReplace);
}

CompressionResult FileCompressor::decompress(const FileAt& file, const std::function<void()>& beforeReplace) const {
    const std::filesystem::path& url = file.url();
    const platform::StatusScope statusScope;
    const platform::FileStatus status = lstatOrThrow(file);
    if ((status.flags & platform::UF_COMPRESSED) == 0) {
        throw FileCompressionError(Kind::notCompressed, url);
    }
    // Read past the kernel's cache: each read reaches the volume as whole
    // 1 MiB requests, where through the cache it would arrive in pieces of
    // the kernel's readahead window, one after another. Exactly the examined
    // size is read; a file that changes meanwhile is refused by the identity
    // check before the rename, which compares the size and modification time.
    const UniqueFd lock = openAndLock(file, status, O_DIRECT);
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

    Piece first = allocatePiece();
    // The first piece is read while the work file is made; its failure comes
    // first, and the work file goes again.
    std::optional<WorkFile> work;
    {
        std::exception_ptr workFailure;
        std::optional<ChunkWorkers::Background> reading;
        if (size > 0) {
            reading.emplace([&] { readAt(first.get(), 0); });
        }
        try {
            work.emplace(WorkFile::createSlimtmp(file));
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
    if (size > 0) {
        PieceCopy(std::move(first), size, readAt, [&](const std::byte* bytes, std::int64_t offset) {
            writePiece(*work, bytes, wanted(offset));
        }).run();
    }
    flushWorkFile(*work);

    copyOwner(status, *work);
    if (copyXattrs(url, lock.get(), *work)) {
        copyACL(FileAt::descriptorPath(lock.get()), *work);
    }
    copyMetadataAndSetFlags(status, status.flags & ~platform::UF_COMPRESSED, *work, url);
    work->finalizeSlimtmp(url, status, beforeReplace);

    return {url, status.size, status.size, std::nullopt};
}

}  // namespace tolvane::compression
