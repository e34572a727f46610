/*
 * Reads and seals resource forks kept as files: the content, one CRC32C per block of it, then a
 * 20-byte footer. Opening checks the footer and the block sums against each other but not the
 * content, which is checked block by block as it is read. Reads that line up with blocks go
 * straight into the caller's buffer; others pass through a per-thread buffer that holds the whole
 * blocks around them. A file without the footer's magic can still be opened, and its reads are
 * then not checked. Sealing appends the sums and footer to a finished file, so content changed
 * afterwards no longer matches.
 */
#include "volume/ForkFile.h"

#include "volume/Crc32c.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::volume {
namespace {

// The seal's end: the fork's length, the CRC32C of the block sums and that
// length, the magic.
constexpr std::string_view kMagic = "BRSSEAL1";
constexpr std::size_t kFooterSize = 8 + 4 + 8;
// Forks up to this size are read whole when opened.
constexpr std::uint64_t kWholeRead = 128 * 1024;

// Loops because pread may return fewer bytes than asked. False means an error or a file that ends
// too soon; only an error sets errno. The descriptor's own offset is not used, so concurrent
// readers don't disturb each other.
bool preadExactly(int fd, void* out, std::size_t length, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t n = ::pread(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Rounds up, so a short last block has its own sum: 1 byte takes one block, 0 bytes none.
std::uint64_t blockCount(std::uint64_t size) {
    return (size + ForkFile::kBlockSize - 1) / ForkFile::kBlockSize;
}

struct Footer {
    std::uint64_t size = 0;
    std::uint32_t sum = 0;
};

// The footer at the end of `tail` (the file's last bytes), if it has the magic.
std::optional<Footer> parseFooter(std::string_view tail) {
    if (tail.size() < kFooterSize || !tail.ends_with(kMagic))
        return std::nullopt;
    Footer footer;
    const char* p = tail.data() + tail.size() - kFooterSize;
    // Copied rather than cast because `p` may be unaligned. The numbers are in the machine's byte
    // order, as footerBytes wrote them.
    std::memcpy(&footer.size, p, 8);
    std::memcpy(&footer.sum, p + 8, 4);
    return footer;
}

// Whether a file of `fileSize` bytes holds a fork of `size` bytes and its seal.
bool fitsFile(std::uint64_t size, std::uint64_t fileSize) {
    // Comes first so that a nonsense length from a footer can't wrap the subtractions below.
    if (size > fileSize)
        return false;
    const std::uint64_t blocks = blockCount(size);
    // What is left after content and footer must be exactly one 4-byte sum per block. A 1-byte
    // fork needs 1 + 4 + 20 = 25 bytes; an empty one is just the 20-byte footer.
    return fileSize - size >= kFooterSize && (fileSize - size - kFooterSize) / 4 == blocks &&
           (fileSize - size - kFooterSize) % 4 == 0;
}

std::string footerBytes(std::uint64_t size, std::uint32_t sumsCrc) {
    std::string out(kFooterSize, '\0');
    std::memcpy(out.data(), &size, 8);
    std::memcpy(out.data() + 8, &sumsCrc, 4);
    std::memcpy(out.data() + 12, kMagic.data(), kMagic.size());
    return out;
}

// The seal of a fork of `size` bytes whose block sums are `sums`.
std::string sealFrom(const std::vector<std::uint32_t>& sums, std::uint64_t size) {
    std::string out(sums.size() * 4, '\0');
    if (!sums.empty())
        std::memcpy(out.data(), sums.data(), out.size());
    // The length is hashed after the sums; open() repeats this order, and the two must change
    // together.
    std::uint32_t crc = crc32c(out);
    crc = crc32c(&size, sizeof size, crc);
    out += footerBytes(size, crc);
    return out;
}

}  // namespace

// Takes over the descriptor: on every failure it is closed as `fd` goes out of scope. A file that
// has the magic but an ill-fitting length or a wrong checksum is refused even when `mustBeSealed`
// is false.
std::optional<ForkFile> ForkFile::open(UniqueFd fd, bool mustBeSealed) {
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || st.st_size < 0)
        return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    ForkFile fork;
    // One read brings the footer and, for forks up to 4 MiB, every sum. A
    // small fork is read whole from its start: read from the disk in one
    // piece, it is in the cache for the reads of its table and chunks.
    const std::uint64_t want = fileSize <= kWholeRead ? fileSize : std::min<std::uint64_t>(fileSize, 4096);
    std::string tail(static_cast<std::size_t>(want), '\0');
    if (!tail.empty() && !preadExactly(fd.get(), tail.data(), tail.size(), fileSize - tail.size()))
        return std::nullopt;
    const auto footer = parseFooter(tail);
    if (!footer) {
        if (mustBeSealed)
            return std::nullopt;
        fork.m_size = fileSize;
        fork.m_fd = std::move(fd);
        return fork;
    }
    if (!fitsFile(footer->size, fileSize))
        return std::nullopt;
    const std::uint64_t blocks = blockCount(footer->size);
    const std::size_t sumsBytes = static_cast<std::size_t>(blocks * 4);
    std::string sums;
    // A 4096-byte tail has room for 4076 bytes of sums, so up to 1019 blocks need no second read.
    if (sumsBytes + kFooterSize <= tail.size()) {
        sums = tail.substr(tail.size() - kFooterSize - sumsBytes, sumsBytes);
    } else {
        try {
            sums.resize(sumsBytes);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        // The sums start right where the content ends.
        if (!preadExactly(fd.get(), sums.data(), sums.size(), footer->size))
            return std::nullopt;
    }
    std::uint32_t crc = crc32c(sums);
    crc = crc32c(&footer->size, sizeof footer->size, crc);
    if (crc != footer->sum)
        return std::nullopt;
    fork.m_sums.resize(static_cast<std::size_t>(blocks));
    if (blocks > 0)
        std::memcpy(fork.m_sums.data(), sums.data(), sumsBytes);
    fork.m_size = footer->size;
    fork.m_sealed = true;
    fork.m_fd = std::move(fd);
    return fork;
}

// For a sealed fork `from` must be a multiple of kBlockSize and `to` either one too or the fork's
// end; otherwise the sums computed here would cover other bytes than the stored ones. On false,
// `into` may already hold unverified bytes.
bool ForkFile::readBlocks(std::byte* into, std::uint64_t from, std::uint64_t to) const {
    const auto length = static_cast<std::size_t>(to - from);
    if (!preadExactly(m_fd.get(), into, length, from))
        return false;
    if (!m_sealed)
        return true;
    const std::size_t count = (length + kBlockSize - 1) / kBlockSize;
    // Sums are compared in batches to keep them on the stack: 130 blocks go as 64, 64 and 2.
    std::uint32_t sums[64];
    const std::uint32_t* expected = m_sums.data() + from / kBlockSize;
    for (std::size_t done = 0; done < count; done += std::size(sums)) {
        const std::size_t blocks = std::min(std::size(sums), count - done);
        const std::size_t at = done * kBlockSize;
        crc32cBlocks(into + at, std::min(blocks * kBlockSize, length - at), kBlockSize, sums);
        if (std::memcmp(sums, expected + done, blocks * sizeof sums[0]) != 0)
            return false;
    }
    return true;
}

// The span points into a buffer shared by all forks on this thread, so it holds only until the
// thread's next view(), or a read() that goes through it.
std::optional<std::span<const std::byte>> ForkFile::view(std::uint64_t offset, std::size_t length) const {
    // Written as a subtraction because `offset + length` could overflow.
    if (offset > m_size || length > m_size - offset)
        return std::nullopt;
    thread_local std::vector<std::byte> aside;
    if (!m_sealed) {
        aside.resize(length);
        if (!preadExactly(m_fd.get(), aside.data(), length, offset))
            return std::nullopt;
        return std::span<const std::byte>(aside.data(), length);
    }
    // Widened to whole blocks, since a sum can't be checked on part of one. With blocks of B
    // bytes, offset B + 10 and length 5 read from B to 2B, and the result starts 10 bytes in.
    const std::uint64_t from = offset / kBlockSize * kBlockSize;
    const std::uint64_t to = std::min(m_size, (offset + length + kBlockSize - 1) / kBlockSize * kBlockSize);
    aside.resize(static_cast<std::size_t>(to - from));
    if (!readBlocks(aside.data(), from, to))
        return std::nullopt;
    return std::span<const std::byte>(aside.data() + (offset - from), length);
}

bool ForkFile::read(std::span<std::byte> out, std::uint64_t offset) const {
    if (offset > m_size || out.size() > m_size - offset)
        return false;
    if (out.empty())
        return true;
    // Whole blocks are read straight into `out`.
    if (!m_sealed || (offset % kBlockSize == 0 && (out.size() % kBlockSize == 0 || offset + out.size() == m_size)))
        return readBlocks(out.data(), offset, offset + out.size());
    // The range cuts a block, so it is verified in view()'s buffer and only the wanted part is
    // copied; on failure `out` stays untouched.
    const auto bytes = view(offset, out.size());
    if (!bytes)
        return false;
    std::memcpy(out.data(), bytes->data(), out.size());
    return true;
}

// Follows the read convention: fewer bytes near the end, 0 at or past it, -EIO when the read or a
// sum fails. With 100 bytes in the fork, 32 asked at offset 90 give 10.
long ForkFile::readSome(std::span<std::byte> out, std::uint64_t offset) const {
    if (offset >= m_size)
        return 0;
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
    return read(out.first(length), offset) ? static_cast<long>(length) : -EIO;
}

// Gives the same bytes that seal() appends to a file with this content; substr shortens the last
// block by itself.
std::string ForkFile::sealOf(std::string_view bytes) {
    std::vector<std::uint32_t> sums;
    sums.reserve(static_cast<std::size_t>(blockCount(bytes.size())));
    for (std::size_t at = 0; at < bytes.size(); at += kBlockSize)
        sums.push_back(crc32c(bytes.substr(at, kBlockSize)));
    return sealFrom(sums, bytes.size());
}

void ForkFile::seal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwErrno();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Sealed already (a commit that failed after it, tried again).
    if (contentSize(fd, size) != size)
        return;
    std::vector<std::uint32_t> sums;
    sums.reserve(static_cast<std::size_t>(blockCount(size)));
    // Must hold a whole number of blocks: the loop below starts a new block at each refill, so any
    // other size would shift the sums.
    std::vector<char> buffer(1u << 20);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        if (!preadExactly(fd, buffer.data(), length, at))
            throwErrno(errno == 0 ? EIO : errno);
        for (std::size_t b = 0; b < length; b += kBlockSize)
            sums.push_back(crc32c(buffer.data() + b, std::min(kBlockSize, length - b)));
        at += length;
    }
    const std::string trailer = sealFrom(sums, size);
    std::string_view rest = trailer;
    // Continues after short writes until the whole trailer follows the content.
    for (std::uint64_t at = size; !rest.empty();) {
        const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
}

// Falls back to the full file size when the tail can't be read, has no magic or names a length
// that doesn't fit. The checksum is not compared here; open() does that.
std::uint64_t ForkFile::contentSize(int fd, std::uint64_t fileSize) {
    char tail[kFooterSize];
    if (fileSize < kFooterSize || !preadExactly(fd, tail, sizeof tail, fileSize - kFooterSize))
        return fileSize;
    const auto footer = parseFooter(std::string_view(tail, sizeof tail));
    return footer && fitsFile(footer->size, fileSize) ? footer->size : fileSize;
}

}  // namespace tolvane::volume
