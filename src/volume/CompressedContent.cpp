#include "volume/CompressedContent.h"

#include "compression/codec/DecmpfsInline.h"
#include "compression/codec/StreamDecoder.h"
#include "volume/DecodeWorkers.h"
#include "volume/Lzfse.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tolvane::volume {
namespace {

constexpr std::uint32_t kMagic = 0x636d7066;  // "fpmc" on disk
constexpr std::uint32_t kUncompressedAttr = 1;
constexpr std::uint32_t kUncompressedAttrV2 = 9;
constexpr std::uint32_t kLzfseAttr = 11;
constexpr std::uint32_t kLzfseRsrc = 12;
constexpr std::size_t kHeaderSize = 16;
// An LZFSE stream of 64 KiB content is never much longer than the content;
// a longer one is refused before anything is allocated for it.
constexpr std::uint64_t kMaxChunkInput = 2 * CompressedContent::kChunkSize;

std::uint32_t readLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<DecmpfsHeaderFields> parseDecmpfsHeader(std::string_view attribute) {
    if (attribute.size() < kHeaderSize)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(attribute.data());
    if (readLe32(p) != kMagic)
        return std::nullopt;
    DecmpfsHeaderFields header;
    header.type = readLe32(p + 4);
    header.size = static_cast<std::uint64_t>(readLe32(p + 8)) | static_cast<std::uint64_t>(readLe32(p + 12)) << 32;
    return header;
}

bool isResourceForkType(std::uint32_t type) {
    return type == 4 || type == 6 || type == 8 || type == 10 || type == 12 || type == 14;
}

CompressedContent::CompressedContent(std::string_view attribute, UniqueFd fork, bool forkSealed) {
    const auto header = parseDecmpfsHeader(attribute);
    if (!header || header->size > static_cast<std::uint64_t>(INT64_MAX))
        return;
    m_size = header->size;
    switch (header->type) {
    case kUncompressedAttr:
    case kUncompressedAttrV2:
    case kLzfseAttr: {
        // The stored form bounds what the uncompressed types can claim; an
        // LZFSE stream can claim anything.
        if (header->type == kLzfseAttr && m_size > kMaxInlineSize)
            return;
        // An uncompressed value holds the content itself, behind a marker
        // byte for type 9: one of another length than its header declares is
        // damaged, as a stream that decodes to another length is, and is
        // not read as the declared part of it.
        const std::uint64_t held = attribute.size() - kHeaderSize;
        const std::uint64_t marker = header->type == kUncompressedAttrV2 ? 1 : 0;
        if (header->type != kLzfseAttr && held != m_size + marker)
            return;
        try {
            if (header->type == kLzfseAttr) {
                // Decoded to exactly the declared size: a stream holding
                // more is refused, not cut to it. No stream this short fills
                // more than the bound, whatever its header claims.
                const std::string_view stream = attribute.substr(kHeaderSize);
                if (m_size > codec::detail::maxDecodedSize(stream.size()))
                    return;
                m_inline.resize(static_cast<std::size_t>(m_size));
                if (!lzfseDecode(std::as_bytes(std::span(stream)), m_inline)) {
                    m_inline.clear();
                    return;
                }
            } else {
                m_inline = codec::DecmpfsInline::decode(std::as_bytes(std::span(attribute.data(), attribute.size())));
            }
        } catch (const std::bad_alloc&) {
            return;
        } catch (const std::exception&) {
            return;
        }
        if (m_inline.size() != m_size) {
            m_inline.clear();
            return;
        }
        m_kind = Kind::Inline;
        return;
    }
    case kLzfseRsrc: {
        if (!fork.isValid() || m_size > codec::DecmpfsResourceFork::maxFileSize)
            return;
        auto file = ForkFile::open(std::move(fork), forkSealed);
        if (!file)
            return;
        const std::uint64_t tableSize = codec::DecmpfsChunkTable::tableSize(m_size);
        if (file->size() < tableSize)
            return;
        std::vector<std::byte> prefix(tableSize);
        if (!file->read(prefix, 0))
            return;
        try {
            m_table.emplace(codec::DecmpfsChunkTable::parse(prefix, file->size(), m_size));
        } catch (const std::exception&) {
            return;
        }
        m_fork = std::move(file);
        m_kind = Kind::Fork;
        return;
    }
    default: return;
    }
}

bool CompressedContent::decodeChunk(std::uint64_t index, std::span<std::byte> out) const {
    codec::ChunkRange range{};
    try {
        range = m_table->chunk(static_cast<std::size_t>(index));
    } catch (const std::exception&) {
        return false;
    }
    if (range.forkLength > kMaxChunkInput || range.contentLength != out.size())
        return false;
    const auto input = m_fork->view(range.forkOffset, static_cast<std::size_t>(range.forkLength));
    return input && lzfseDecode(*input, out);
}

long CompressedContent::read(std::span<std::byte> out, std::uint64_t offset) const {
    if (m_kind == Kind::Invalid)
        return -EIO;
    if (offset >= m_size)
        return 0;
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
    if (m_kind == Kind::Inline) {
        std::memcpy(out.data(), m_inline.data() + offset, length);
        return static_cast<long>(length);
    }
    const Span wanted{out.first(length), offset};
    const std::uint64_t first = offset / kChunkSize;
    const std::uint64_t last = (offset + length - 1) / kChunkSize;
    // Each chunk decodes on its own: those of a large read decode at once.
    std::atomic<bool> failed{false};
    DecodeWorkers::forEach(static_cast<std::size_t>(last - first + 1), [&](std::size_t i) {
        if (!failed.load(std::memory_order_relaxed) && !copyChunk(first + i, wanted, first + i == last))
            failed.store(true, std::memory_order_relaxed);
    });
    return failed.load(std::memory_order_relaxed) ? -EIO : static_cast<long>(length);
}

bool CompressedContent::copyChunk(std::uint64_t index, const Span& wanted, bool keep) const {
    const std::uint64_t chunkStart = index * kChunkSize;
    const std::size_t chunkLength = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, m_size - chunkStart));
    const std::uint64_t from = std::max(wanted.offset, chunkStart);
    const std::uint64_t to = std::min(wanted.offset + wanted.bytes.size(), chunkStart + chunkLength);
    const std::span<std::byte> target =
        wanted.bytes.subspan(static_cast<std::size_t>(from - wanted.offset), static_cast<std::size_t>(to - from));
    // Whole chunks decode straight into the reply.
    if (target.size() == chunkLength)
        return decodeChunk(index, target);
    const std::size_t within = static_cast<std::size_t>(from - chunkStart);
    {
        std::lock_guard lock(m_cacheMutex);
        if (m_cachedChunk == index) {
            std::memcpy(target.data(), m_cache.data() + within, target.size());
            return true;
        }
    }
    thread_local std::vector<std::byte> scratch;
    scratch.resize(chunkLength);
    if (!decodeChunk(index, scratch))
        return false;
    std::memcpy(target.data(), scratch.data() + within, target.size());
    // A read's last chunk is where the next read of a reader going forward
    // starts: kept, it is not decoded twice.
    if (keep) {
        std::lock_guard lock(m_cacheMutex);
        m_cache.assign(scratch.begin(), scratch.end());
        m_cachedChunk = index;
    }
    return true;
}

}  // namespace tolvane::volume
