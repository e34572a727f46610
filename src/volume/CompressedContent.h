#pragma once
// The content of a UF_COMPRESSED file, decoded from its "com.apple.decmpfs"
// attribute and, for resource-fork types, its resource fork. Decodes inline
// types 1, 9 and 11 and resource-fork type 12; any other type, and any
// malformed attribute, table or chunk (a value or stream of another length
// than its header declares among them), reads as EIO. Everything here is
// outside input: every length is checked before it is used.
//
// Thread-safety: read() may be called concurrently.

#include "compression/codec/DecmpfsResourceFork.h"
#include "volume/ForkFile.h"
#include "volume/SysError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::volume {

struct DecmpfsHeaderFields {
    std::uint32_t type = 0;
    std::uint64_t size = 0;
};

// The header of a decmpfs attribute when it has the right length and magic
// (whatever its type), else nothing.
[[nodiscard]] std::optional<DecmpfsHeaderFields> parseDecmpfsHeader(std::string_view attribute);
// Whether the type keeps its data in the resource fork.
[[nodiscard]] bool isResourceForkType(std::uint32_t type);

class CompressedContent {
public:
    static constexpr std::size_t kChunkSize = 65536;
    // Inline LZFSE content larger than this is refused rather than allocated
    // on the word of a 16-byte header.
    static constexpr std::uint64_t kMaxInlineSize = 64u << 20;

    // `fork` is the open resource fork for resource-fork types (may be empty);
    // `forkSealed`: its record says it carries its seal, without which it is
    // damaged. Every read of the fork goes through ForkFile, which checks the
    // blocks read against their checksums.
    CompressedContent(std::string_view attribute, UniqueFd fork, bool forkSealed = false);

    // Whether read() can deliver bytes; false means every read is EIO.
    [[nodiscard]] bool isReadable() const { return m_kind != Kind::Invalid; }
    [[nodiscard]] std::uint64_t size() const { return m_size; }

    // Copies content bytes at `offset` into `out`; returns the count (short
    // only at the end) or -EIO. The chunks of a read that covers several
    // decode on several threads at once (DecodeWorkers).
    [[nodiscard]] long read(std::span<std::byte> out, std::uint64_t offset) const;

private:
    enum class Kind { Invalid, Inline, Fork };

    // Where a read's bytes go: `bytes` holds the content from `offset` on.
    struct Span {
        std::span<std::byte> bytes;
        std::uint64_t offset;
    };

    [[nodiscard]] bool decodeChunk(std::uint64_t index, std::span<std::byte> out) const;
    // Copies the part of chunk `index` that `wanted` covers; `keep` keeps the
    // chunk decoded when only part of it was wanted.
    [[nodiscard]] bool copyChunk(std::uint64_t index, const Span& wanted, bool keep) const;

    Kind m_kind = Kind::Invalid;
    std::uint64_t m_size = 0;
    std::vector<std::byte> m_inline;
    std::optional<ForkFile> m_fork;
    std::optional<codec::DecmpfsChunkTable> m_table;

    mutable std::mutex m_cacheMutex;  // guards the two fields below; taken alone, only to copy
    mutable std::uint64_t m_cachedChunk = UINT64_MAX;
    mutable std::vector<std::byte> m_cache;
};

}  // namespace tolvane::volume
