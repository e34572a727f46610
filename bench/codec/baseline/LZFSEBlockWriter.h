// The LZFSE encoder as it stood before its match finder was reworked, kept
// here only so that the benchmark measures old and new side by side.
#pragma once

// Collects the matches the LZFSE encoder finds and writes them as "bvx2"
// blocks.

#include "baseline/FSE.h"
#include "compression/codec/Format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane::codec::baseline {
using namespace detail;

class LZFSEBlockWriter {
public:
    // Starts a stream whose blocks are appended to `out`. The writer is large
    // (160 KiB): keep one per thread rather than on the stack.
    void start(std::vector<std::uint8_t>& out) {
        m_out = &out;
        m_tripleCount = 0;
        m_literalCount = 0;
    }

    // Adds `literalCount` literals from `literals` followed by a match of
    // `matchLength` bytes at `distance` (1 for a literal-only run). The run is
    // kept whole within one block: when it would break the block limits, the
    // current block is written first.
    void addMatch(const std::uint8_t* literals, std::size_t literalCount, std::size_t matchLength,
                  std::uint32_t distance);

    // Writes the pending block, if any.
    void flush();

private:
    struct Triple {
        std::uint32_t l;
        std::uint32_t m;
        std::uint32_t d;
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
    };

    void writeBlock();
    [[nodiscard]] Tables buildTables() const;
    // Each returns the stream's padding bits and leaves the final states.
    unsigned writeLiterals(const Tables& tables, std::array<std::uint32_t, 4>& states);
    unsigned writeTriples(const Tables& tables, std::array<std::uint32_t, 3>& states);

    std::vector<std::uint8_t>* m_out = nullptr;
    std::size_t m_tripleCount = 0;
    std::size_t m_literalCount = 0;
    std::array<Triple, kMaxTriples> m_triples;
    std::array<std::uint8_t, kMaxLiteralCount> m_literals;
};

}  // namespace tolvane::codec::baseline
