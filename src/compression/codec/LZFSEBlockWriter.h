#pragma once

// Collects the matches the LZFSE encoder finds and writes them as "bvx2"
// blocks.

#include "compression/codec/CpuDispatch.h"
#include "compression/codec/FSE.h"
#include "compression/codec/Format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane::codec::detail {

class LZFSEBlockWriter {
public:
    // Starts a stream whose blocks are written to the start of `out`, which
    // grows when needed and is never shrunk, so that a reused buffer costs
    // nothing. size() is the stream's length so far (a block waiting to be
    // coded counts once flush() has written it); once it is sure to exceed
    // `limit`, blocks are no longer coded and size() is above it. The
    // writer is large (400 KiB): keep one per thread rather than on the stack.
    void start(std::vector<std::uint8_t>& out, std::size_t limit) {
        m_out = &out;
        m_limit = limit;
        m_size = 0;
        m_tripleCount = 0;
        m_literalCount = 0;
        m_hasPending = false;
    }

    // The input the literals come from: literals near its end are copied
    // with exact lengths, others 16 bytes at a time.
    void setInput(const std::uint8_t* data, std::size_t size) noexcept { m_inputEnd = data + size; }

    // Adds `literalCount` literals from `literals` followed by a match of
    // `matchLength` bytes at `distance` (ignored for a literal-only run). The
    // run is kept whole within one block: when it would break the block
    // limits, the current block is written first.
    void addMatch(const std::uint8_t* literals, std::size_t literalCount, std::size_t matchLength,
                  std::uint32_t distance) {
        // The common case: one triple that fits the current block.
        if (literalCount <= 16 && matchLength - 1 < kMaxM && m_tripleCount < kMaxTriples &&
            m_literalCount + 16 <= kMaxLiterals && m_inputEnd - literals >= 16) {
            std::memcpy(m_literals.data() + m_literalCount, literals, 16);
            m_literalCount += literalCount;
            // Field by field: the symbols are filled when the block is written.
            Triple& t = m_triples[m_tripleCount++];
            t.l = static_cast<std::uint32_t>(literalCount);
            t.m = static_cast<std::uint32_t>(matchLength);
            t.d = distance;
            return;
        }
        addRun(literals, literalCount, matchLength, distance);
    }

    // Writes the blocks not yet written, if any.
    void flush();

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }

private:
    struct Triple {
        std::uint32_t l;
        std::uint32_t m;
        std::uint32_t d;
        // Filled when the block is written.
        std::uint8_t lSymbol;
        std::uint8_t mSymbol;
        std::uint8_t dSymbol;
    };

    // Room the encoder keeps below the decoder's limits.
    static constexpr std::size_t kMaxTriples = kMaxMatchCount - 8;
    static constexpr std::size_t kMaxLiterals = kMaxLiteralCount - 16;

    struct Tables {
        std::array<std::uint16_t, kFrequencyCount> freq;
        std::array<EncodeSymbol, kLSymbols> l;
        std::array<EncodeSymbol, kMSymbols> m;
        std::array<EncodeSymbol, kDSymbols> d;
        std::array<EncodeSymbol, kLiteralSymbols> literal;
        std::size_t literalBytesEstimate;
    };

    // A block whose coding waits for the next one (see writeBlock).
    struct Pending {
        Tables tables;
        std::uint64_t rawSize;
        std::size_t literalCount;
        std::size_t tripleCount;
        std::size_t leastSize;  // the least it can take once coded
        std::array<std::uint8_t, kMaxLiteralCount> literals;
        std::array<Triple, kMaxTriples> triples;
    };

    void addRun(const std::uint8_t* literals, std::size_t literalCount, std::size_t matchLength,
                std::uint32_t distance);
    // Ends the current block. It may be kept pending (when mayWait) rather
    // than coded; a block pending before is coded first.
    void writeBlock(bool mayWait);
    void codePending();
    void abandon() noexcept;
    void codeBlock(const Tables& tables, const std::uint8_t* literals, std::size_t literalCount, const Triple* triples,
                   std::size_t tripleCount, std::uint64_t rawSize);
    TOLVANE_CPU_CLONES [[nodiscard]] Tables buildTables() const;
    // Each writes its stream at `out` and returns its size and padding bits,
    // leaving the final states.
    TOLVANE_CPU_CLONES static std::size_t writeLiterals(const Tables& tables, const std::uint8_t* literals,
                                                        std::size_t count, std::uint8_t* out, unsigned& padding,
                                                        std::array<std::uint32_t, 4>& states);
    TOLVANE_CPU_CLONES static std::size_t writeTriples(const Tables& tables, const Triple* triples, std::size_t count,
                                                       std::uint8_t* out, unsigned& padding,
                                                       std::array<std::uint32_t, 3>& states);

    std::vector<std::uint8_t>* m_out = nullptr;
    std::size_t m_size = 0;
    std::size_t m_limit = 0;
    const std::uint8_t* m_inputEnd = nullptr;
    std::size_t m_tripleCount = 0;
    std::size_t m_literalCount = 0;
    std::array<Triple, kMaxTriples> m_triples;
    // 16 bytes of slack for the fixed-size literal copies.
    std::array<std::uint8_t, kMaxLiteralCount + 16> m_literals;
    bool m_hasPending = false;
    Pending m_pending;
};

}  // namespace tolvane::codec::detail
